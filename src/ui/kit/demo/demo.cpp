/*
 * Builds one full screen as an element tree from a DemoState, in a single top-down pass.
 * demo_state picks sample texts for a language; demo_view then calls a helper for each region and
 * nests the results in a resizable split over an animated-looking background layer. Visible
 * strings mostly go through tr, which chooses the language. Input travels the other way: the
 * handlers in the tree turn presses, typing and drags into DemoMessage values. The helpers take
 * the state by const reference, so storing what a message carries is up to the caller, before it
 * builds the next view.
 */
#include "ui/kit/demo/demo.hpp"

#include <cstring>

#include "ui/fonts/fonts.hpp"
#include "ui/kit/canvas.hpp"
#include "ui/kit/selectable_text/selectable_text.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::kit::demo {

namespace {

using M = DemoMessage;
using T = DemoMessage::Type;

// One string in the three languages. The members are plain pointers to literals, so the tables
// below can be constexpr and need no setup at run time.
struct Tr {
    const char* pt;
    const char* en;
    const char* zh;
};

// Returns an owning copy, so callers can move the result into a widget. Portuguese is the
// fallback: a Lang that is neither En nor Zh ends up at t.pt.
std::string tr(Lang l, const Tr& t) {
    return l == Lang::En ? t.en : l == Lang::Zh ? t.zh : t.pt;
}

// The position in this table is the screen number. sidebar sends it as the Navigate value and
// compares it with DemoState::screen, whose default of 3 selects the council entry. Reordering the
// rows changes what those numbers mean, and the loop in sidebar has its bound of 6 written out, so
// a new row needs a new bound as well.
constexpr Tr kNav[] = {{"Início", "Home", "首页"},     {"Sessões", "Sessions", "会话"},
                       {"Cérebros", "Brains", "大脑"}, {"Conselho", "Council", "议会"},
                       {"Memória", "Memory", "记忆"},  {"Configurações", "Settings", "设置"}};
constexpr Tr kTitle{"Conselho", "Council", "议会"};
constexpr Tr kSubtitle{"Residência de IA local", "Local AI residence", "本地 AI 驻所"};
constexpr Tr kHero{"Quatro cadeiras deliberam sobre o seu brief",
                   "Four seats deliberate on your brief", "四个席位审议您的简报"};
constexpr Tr kStart{"Iniciar deliberação", "Start deliberation", "开始审议"};
constexpr Tr kSend{"Enviar", "Send", "发送"};
constexpr Tr kAsk{"Pergunte qualquer coisa", "Ask anything", "问任何问题"};
constexpr Tr kKey{"Chave da API", "API key", "API 密钥"};
constexpr Tr kNotes{"Notas do operador", "Operator notes", "操作员笔记"};
constexpr Tr kBrain{"Cérebro", "Brain", "大脑"};
constexpr Tr kMemory{"Memória ativa", "Memory on", "记忆已开启"};
constexpr Tr kTemperature{"Temperatura", "Temperature", "温度"};
constexpr Tr kCopy{"Copiar", "Copy", "复制"};
constexpr Tr kAttach{"Anexar", "Attach", "附件"};
constexpr Tr kRetry{"Tentar de novo", "Retry", "重试"};
constexpr Tr kTest{"Testar", "Test", "测试"};
constexpr Tr kOnline{"Pronto", "Ready", "就绪"};
constexpr Tr kDanger{"Falha ao contactar o provedor", "The provider could not be reached",
                     "无法连接提供商"};
constexpr Tr kNote{"Modelo local carregado · 4096 tokens de contexto",
                   "Local model loaded · 4096 context tokens", "本地模型已加载 · 4096 上下文"};
constexpr Tr kUser{"Como resumo este relatório em três pontos?",
                   "How do I sum up this report in three points?", "如何用三点总结这份报告？"};
constexpr Tr kAnswer{
    "Comece pelo objetivo, depois a evidência principal e por fim o risco que ainda resta. "
    "Selecione este texto "
    "com o mouse: duplo clique escolhe uma palavra, triplo clique a linha.",
    "Start with the goal, then the main evidence, and last the risk that remains. Select this text "
    "with the "
    "mouse: a double click picks a word, a triple click the line.",
    "先写目标，再写主要证据，最后写仍然存在的风险。用鼠标选择这段文字：双击选择一个词，三击选择整行"
    "。"};

// The icons reach svg() as std::string_view. String literals last for the whole program, so such a
// view stays valid however long a node keeps it.
constexpr const char* kIconPlane =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 21l21-9L2 3v7l15 2-15 2z" fill="#000"/></svg>)";
constexpr const char* kIconPlus =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M11 4h2v7h7v2h-7v7h-2v-7H4v-2h7z" fill="#000"/></svg>)";
constexpr const char* kIconCopy =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M8 3h11a2 2 0 0 1 2 2v11h-2V5H8zM4 7h11a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V9a2 2 0 0 1 2-2zm0 2v11h11V9z" fill="#000"/></svg>)";
constexpr const char* kIconSpark =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2l2.6 7.4L22 12l-7.4 2.6L12 22l-2.6-7.4L2 12l7.4-2.6z" fill="#000"/></svg>)";

// A small image made here: a 24-bit BMP of a mint-to-blue square.
std::shared_ptr<const ImageData> demo_image() {
    // A function-local static runs the lambda once, on the first call, and that is thread-safe in
    // C++. Every view then shares the same const bytes instead of building the picture again.
    static const std::shared_ptr<const ImageData> img = [] {
        // A BMP row has to fill a multiple of 4 bytes. 48 pixels of 3 bytes give 144, which
        // already divides by 4, so no padding is written below. Another width, such as 50 (150
        // bytes), would need 2 padding bytes per row, and both size fields would have to count
        // them.
        const int w = 48, h = 48, row = w * 3;
        auto d = std::make_shared<ImageData>();
        auto& b = d->bytes;
        // BMP numbers are little-endian, so the lowest byte goes first whatever the byte order of
        // the machine. The file size 6966 is 0x1B36 and comes out as 36 1B 00 00.
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        auto u16 = [&](uint16_t v) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        };
        // From here the order of the pushes is the file format: a 14-byte file header, a 40-byte
        // info header, then the pixels. Dropping or swapping one field shifts everything a decoder
        // reads after it.
        b.push_back('B');
        b.push_back('M');
        // Size of the whole file: 54 header bytes plus 144 * 48 = 6912 pixel bytes, 6966 in total.
        u32(54 + row * h);
        u32(0);
        // Offset of the first pixel, which is the two headers together: 14 + 40. It must grow if
        // anything is added before the pixel loop.
        u32(54);
        u32(40);
        u32(w);
        u32(h);
        // Planes and bits per pixel are 16-bit fields, unlike their neighbours. Writing them with
        // u32 would push the rest of the header out of place.
        u16(1);
        u16(24);
        // Zero means uncompressed, so the loop below can write raw pixel bytes.
        u32(0);
        u32(row * h);
        // Resolution in pixels per metre, across and down; 2835 is about 72 dpi.
        u32(2835);
        u32(2835);
        u32(0);
        u32(0);
        // With a positive height a BMP stores its bottom row first, so y = 0 is the lowest line of
        // the picture and the gradient starts in the lower left corner.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Runs from 0 to 94/96, just under 1, so the end colour is approached but not
                // reached. In the middle, at x = y = 24, t is 48/96 = 0.5, which gives blue 230
                // and green 216 after the casts cut off the fraction.
                float t = static_cast<float>(x + y) / (w + h);
                b.push_back(static_cast<uint8_t>(212 + (249 - 212) * t));  // blue
                b.push_back(static_cast<uint8_t>(245 - (245 - 187) * t));  // green
                b.push_back(0);                                            // red
            }
        }
        return d;
    }();
    return img;
}

// A canvas of concentric gradient rings, with its geometry cached.
class RingsProgram final : public CanvasProgram<DemoMessage> {
  public:
    // The program object has no fields of its own. What must outlive one call sits in `state`,
    // which belongs to the caller, and that is why draw can be const and a fresh RingsProgram can
    // be made for each view.
    std::vector<GeometryRef> draw(std::any& state, const Theme&, Rect bounds,
                                  std::optional<Point>) const override {
        // An empty any means the first draw for this state. The Cache has to be put in before the
        // cast below, because std::any_cast to a reference throws when the any is empty or holds
        // another type.
        if (!state.has_value()) state = Cache();
        auto& cache = std::any_cast<Cache&>(state);
        // The lambda captures nothing and takes its measures from the frame. Keep it so, or find a
        // way to clear the cache: a captured value that changes would not by itself make cached
        // geometry out of date.
        return {cache.draw({bounds.width, bounds.height}, [](Frame& f) {
            Point c = f.center();
            LinearGradient g(0.8f);
            g.add_stop(0, theme::fixed::kMint).add_stop(1, theme::fixed::kInfoBlue);
            // Later shapes cover earlier ones, so the order matters. In the 96 by 96 canvas of
            // side_column the centre is (48, 48): the gradient disc gets radius 44, the dark disc
            // on top 28.8, which leaves a ring, and the thin stroke at 38.4 runs inside that ring.
            f.fill_circle(c, std::min(c.x, c.y) - 4, g);
            f.fill_circle(c, std::min(c.x, c.y) * 0.6f, Color::rgb8(5, 20, 36));
            f.stroke_circle(c, std::min(c.x, c.y) * 0.8f,
                            Stroke{Color::rgb8(245, 200, 75, 0.9f), 1.5f});
            f.stroke_line({4, c.y}, {f.size().width - 4, c.y},
                          Stroke{Color::rgb8(255, 255, 255, 0.3f), 1});
        })};
    }
    CanvasStatus<DemoMessage> update(std::any&, const CanvasEvent& e, Rect,
                                     std::optional<Point>) const override {
        // Presses reuse the Hover type; the text "canvas" tells them apart from the "in" and "out"
        // of the mouse area in side_column. Other events return a default status without a
        // message.
        if (e.type == CanvasEvent::Type::Pressed) return {true, M{T::Hover, "canvas", 0}};
        return {};
    }
};

Widget label(std::string s, float size, theme::ThemePalette const* = nullptr) {
    return text(std::move(s)).size(size).font(fonts::font(fonts::EmbeddedFont::Inter));
}

// Stacks the logo row, the navigation buttons and the status line in one column. The entries are
// collected in a vector because the buttons come from a loop.
Element<M> sidebar(const DemoState& s) {
    std::vector<Element<M>> items;
    items.push_back(
        row(container(svg(kIconSpark)
                          .width(Fixed(18))
                          .height(Fixed(18))
                          .style(theme::on_accent_text_style))
                .padding(7)
                .style(theme::accent_gradient_tile),
            text("Tarnvik").size(20).font(fonts::font(fonts::EmbeddedFont::HankenGrotesk)))
            .spacing(10)
            .align_items(Align::Center)
            .padding(Padding(0, 0, 18, 0)));
    // The button index travels in the message's float field, which holds such small whole numbers
    // exactly. The same index compared with s.screen decides which button gets the selected look,
    // so one button at most is marked.
    for (int i = 0; i < 6; ++i) {
        items.push_back(button(label(tr(s.lang, kNav[i]), 14))
                            .on_press(M{T::Navigate, {}, static_cast<float>(i)})
                            .style(theme::nav_item_button(i == s.screen))
                            .width(Fill)
                            .padding(Padding(8, 12)));
    }
    // Takes the height that is left over and so pushes the status line to the bottom. It works
    // because the column below is given height Fill; a column as tall as its content would have
    // nothing left to share out.
    items.push_back(vertical_space());
    items.push_back(
        row(container(space()).width(Fixed(8)).height(Fixed(8)).style(theme::status_dot(true)),
            label(tr(s.lang, kOnline), 12).style(theme::muted_text_style))
            .spacing(8)
            .align_items(Align::Center));
    return container(column(std::move(items)).spacing(4).height(Fill))
        .padding(18)
        .width(Fill)
        .height(Fill)
        .style(theme::sidebar_surface);
}

Element<M> header(const DemoState& s) {
    // Takes the style as a parameter so that the three pills share text size and padding and
    // differ in colours alone.
    auto pill = [](std::string t, ContainerStyle st) {
        return container(label(std::move(t), 12)).padding(Padding(4, 10)).style(st);
    };
    // The horizontal space between the titles and the first pill absorbs the free width, which
    // keeps the pills and the pulsing dot at the right edge.
    return row(column(text(tr(s.lang, kTitle))
                          .size(28)
                          .font(fonts::font(fonts::EmbeddedFont::HankenGrotesk)),
                      label(tr(s.lang, kSubtitle), 13).style(theme::muted_text_style))
                   .spacing(2),
               horizontal_space(), pill("AUTO", theme::accent_pill),
               pill("gguf · 7B", theme::info_pill), pill("v1.0.8", theme::neutral_pill),
               container(space()).width(Fixed(10)).height(Fixed(10)).style(
                   theme::pulse_pill(s.pulse)))
        .spacing(8)
        .align_items(Align::Center);
}

// The three buttons send the same Send type and differ in its text: empty for start, "retry" and
// "test" for the others. Only the start button depends on s.generating; the other two keep their
// message during a run. The portion of 3 here against 2 in controls is repeated by transcript and
// side_column, so the two rows of the page divide their width alike.
Element<M> hero(const DemoState& s) {
    return container(
               column(text(tr(s.lang, kHero))
                          .size(20)
                          .font(fonts::font(fonts::EmbeddedFont::HankenGrotesk)),
                      label(tr(s.lang, kNote), 12).style(theme::muted_text_style),
                      progress_bar(0, 1, s.progress)
                          .style(theme::progress_gradient_bar)
                          .height(Fixed(8)),
                      progress_bar(0, 1, 0.35f).style(theme::progress_solid_bar).height(Fixed(6)),
                      row(button(label(tr(s.lang, kStart), 15))
                              .on_press_if(!s.generating, M{T::Send, {}, 0})
                              .style(theme::primary_button_large)
                              .padding(Padding(12, 22))
                              .id("demo-start"),
                          button(label(tr(s.lang, kRetry), 13))
                              .on_press(M{T::Send, "retry", 0})
                              .style(theme::accent_outline_pill)
                              .padding(Padding(8, 16)),
                          button(label(tr(s.lang, kTest), 13))
                              .on_press(M{T::Send, "test", 0})
                              .style(theme::info_outline_button)
                              .padding(Padding(8, 16)))
                          .spacing(12)
                          .align_items(Align::Center))
                   .spacing(14))
        .padding(24)
        .width(FillPortion(3))
        .style(theme::glass_card);
}

// Each control shows a value from the state and reports a change as a message. A DemoMessage has
// just one string and one float to carry it, so every handler maps its value to one of those two.
Element<M> controls(const DemoState& s) {
    return container(column(row(label(tr(s.lang, kMemory), 13), horizontal_space(),
                                toggler(s.memory_on)
                                    .on_toggle([](bool on) {
                                        // The message has no bool field, so on and off travel as 1
                                        // and 0.
                                        return M{T::Toggle, {}, on ? 1.0f : 0.0f};
                                    })
                                    .style(theme::switch_style)
                                    .name(tr(s.lang, kMemory))
                                    .id("demo-switch"))
                                .align_items(Align::Center),
                            row(label(tr(s.lang, kTemperature), 13).width(Fixed(110)),
                                slider(0, 2, s.temperature,
                                       [](float v) {
                                           return M{T::Slide, {}, v};
                                       })
                                    .step(0.05f)
                                    .style(theme::slider_style)
                                    .name(tr(s.lang, kTemperature)))
                                .align_items(Align::Center)
                                .spacing(8),
                            pick_list({"AUTO", "OpenAI — gpt-4.1", "GGUF Local — qwen2.5-7b",
                                       "Nimbrel Local — compact student"},
                                      s.picked,
                                      [](std::string v) {
                                          // The chosen label itself is the value sent, not its
                                          // index. Rewording an option therefore also changes what
                                          // s.picked has to hold; its default is "AUTO", the first
                                          // option.
                                          return M{T::Pick, std::move(v), 0};
                                      })
                                .placeholder(tr(s.lang, kBrain))
                                .style(theme::pick_list_style)
                                .style(theme::dropdown_menu_style)
                                .width(Fill),
                            text_input(tr(s.lang, kKey), s.key)
                                .on_input([](std::string t) {
                                    return M{T::KeyChanged, std::move(t), 0};
                                })
                                .secure(true)
                                .style(theme::pill_field)
                                .id("demo-key"),
                            text_input("Nome do cérebro", "Conselheiro")
                                .on_input([](std::string t) {
                                    return M{T::KeyChanged, std::move(t), 0};
                                })
                                .style(theme::text_field)
                                .id("demo-field"))
                         .spacing(12))
        .padding(20)
        .width(FillPortion(2))
        .style(theme::raised_card);
}

// Lays out the entries as a conversation, with user texts pushed to the right and answers across
// the full width. An empty transcript gives an empty scroll area.
Element<M> transcript(const DemoState& s) {
    std::vector<Element<M>> entries;
    for (size_t i = 0; i < s.transcript.size(); ++i) {
        // Who speaks is derived from the position alone: entries 0 and 2 are the user's, 1 and 3
        // are answers. Inserting or removing a single entry would flip every one after it, so
        // entries must be added or dropped in pairs, as demo_state fills them.
        bool user = i % 2 == 0;
        if (user) {
            entries.push_back(row(horizontal_space(), container(label(s.transcript[i], 14))
                                                          .padding(Padding(10, 14))
                                                          .max_width(520)
                                                          .style(theme::user_bubble)));
        } else {
            // This struct takes plain values rather than theme style functions, so font and
            // colours have to be worked out here from the language and the theme.
            kit::selectable_text::SelectableText st;
            st.text = s.transcript[i];
            st.size = 14;
            st.line_height = 1.45f;
            st.font = fonts::font(s.lang == Lang::Zh ? fonts::EmbeddedFont::NotoSansCjkSc
                                                     : fonts::EmbeddedFont::Inter);
            // s.dark picks the palette directly, so it has to agree with the theme the host draws
            // with. Otherwise the answer text would be coloured for the other background.
            const auto& pal = s.dark ? theme::kDarkPalette : theme::kLightPalette;
            st.text_color = pal.text;
            st.selection_color =
                s.dark ? theme::fixed::kMint.alpha(0.35f) : Color::rgb8(0, 223, 193, 0.35f);
            // The copy button and the text id both use the index in the whole transcript, not a
            // count of answers. The first answer is therefore "answer-1" and the second
            // "answer-3", and their Copy values are 1 and 3.
            entries.push_back(
                container(
                    column(
                        row(container(label("GGUF Local", 11))
                                .padding(Padding(2, 8))
                                .style(theme::neutral_pill),
                            horizontal_space(),
                            tooltip(button(svg(kIconCopy).width(Fixed(14)).height(Fixed(14)).style(
                                               theme::muted_text_style))
                                        .on_press(M{T::Copy, {}, static_cast<float>(i)})
                                        .style(theme::ghost_button)
                                        .padding(4),
                                    tr(s.lang, kCopy), TooltipPosition::Top)
                                .size(11))
                            .align_items(Align::Center),
                        kit::selectable_text::selectable_text(std::move(st))
                            .id("answer-" + std::to_string(i)))
                        .spacing(6))
                    .padding(Padding(12, 16))
                    .width(Fill)
                    .style(theme::answer_bubble));
        }
    }
    return container(
               scrollable(column(std::move(entries)).spacing(12).padding(Padding(4, 14, 4, 4)))
                   .style(theme::thin_scrollbar)
                   .anchor_end(true)
                   .id("demo-transcript"))
        .padding(14)
        .width(FillPortion(3))
        .height(Fill)
        .style(theme::panel_card);
}

// Gathers the notes editor, two message boxes and a row with the image, the canvas and a hover
// target. It uses the same width portion as controls, against 3 for the transcript beside it.
Element<M> side_column(const DemoState& s) {
    return column(
               text_editor(s.notes)
                   .on_input([](std::string t) {
                       return M{T::NotesChanged, std::move(t), 0};
                   })
                   .placeholder(tr(s.lang, kNotes))
                   .style(theme::text_field)
                   .height(Fixed(96)),
               container(label(tr(s.lang, kDanger), 13))
                   .padding(Padding(10, 12))
                   .width(Fill)
                   .style(theme::danger_box),
               container(text(tr(s.lang, kNote))
                             .size(12)
                             .font(fonts::font(fonts::EmbeddedFont::JetBrainsMono)))
                   .padding(Padding(10, 12))
                   .width(Fill)
                   .style(theme::inset_note_box),
               row(image(demo_image()).width(Fixed(48)).height(Fixed(48)),
                   canvas<M>(std::make_shared<RingsProgram>()).width(Fixed(96)).height(Fixed(96)),
                   mouse_area(
                       container(label("hover", 12)).padding(Padding(6, 10)).style(theme::info_box))
                       .on_enter(M{T::Hover, "in", 0})
                       .on_exit(M{T::Hover, "out", 0})
                       .interaction(Interaction::Pointer))
                   .spacing(12)
                   .align_items(Align::Center))
        .spacing(12)
        .width(FillPortion(2))
        .height(Fill);
}

// Sending is possible with the button or by submitting the field, and both give the same Send
// message. It carries no text, because the draft is already in s.composer through ComposerChanged.
// Both are off while s.generating is set, and the button also needs a draft that is not empty; the
// sample draft from demo_state meets that.
Element<M> composer(const DemoState& s) {
    return container(row(button(svg(kIconPlus).width(Fixed(16)).height(Fixed(16)).style(
                                    theme::muted_text_style))
                             .on_press(M{T::Attach, {}, 0})
                             .style(theme::surface_button)
                             .padding(8)
                             .name(tr(s.lang, kAttach)),
                         text_input(tr(s.lang, kAsk), s.composer)
                             .on_input([](std::string t) {
                                 return M{T::ComposerChanged, std::move(t), 0};
                             })
                             .on_submit_if(!s.generating, M{T::Send, {}, 0})
                             .style(theme::composer_field)
                             .padding(Padding(10, 18))
                             .width(Fill)
                             .id("demo-composer"),
                         button(row(svg(kIconPlane)
                                        .width(Fixed(14))
                                        .height(Fixed(14))
                                        .style(theme::on_accent_text_style),
                                    label(tr(s.lang, kSend), 14))
                                    .spacing(6)
                                    .align_items(Align::Center))
                             .on_press_if(!s.generating && !s.composer.empty(), M{T::Send, {}, 0})
                             .style(theme::primary_button)
                             .padding(Padding(10, 18))
                             .name(tr(s.lang, kSend))
                             .id("demo-send"))
                         .spacing(10)
                         .align_items(Align::Center))
        .padding(Padding(10, 14))
        .width(Fill)
        .style(theme::bar_strip);
}

}  // namespace

// Sets just the fields that depend on the arguments. The rest, such as the screen, the split and
// the slider value, keep the defaults from DemoState.
DemoState demo_state(Lang lang, bool dark) {
    DemoState s;
    s.lang = lang;
    s.dark = dark;
    s.composer = lang == Lang::Zh ? "总结" : lang == Lang::En ? "Summarise" : "Resuma";
    s.notes = lang == Lang::Zh   ? "检查来源。"
              : lang == Lang::En ? "Check the sources."
                                 : "Conferir as fontes.";
    // The order user, answer, user, answer is what transcript relies on to tell the speakers
    // apart. Two rounds give it more than one answer to number.
    s.transcript = {tr(lang, kUser), tr(lang, kAnswer), tr(lang, kUser), tr(lang, kAnswer)};
    return s;
}

Element<DemoMessage> demo_view(const DemoState& s) {
    // The row with the transcript has height Fill, so it takes the height that header, hero row
    // and composer leave over.
    auto main = column(header(s), row(hero(s), controls(s)).spacing(16),
                       row(transcript(s), side_column(s)).spacing(16).height(Fill), composer(s))
                    .spacing(16)
                    .padding(24)
                    .width(Fill)
                    .height(Fill);
    // s.split is the sidebar's share of the width, 0.2 by default. The main column is moved in
    // because it is not used again.
    auto content = pane_split(Axis::Horizontal, s.split, sidebar(s), std::move(main))
                       .on_resize([](float r) {
                           // The new ratio has to be stored in s.split; a later view built from
                           // the old value would ask for the old position again.
                           return M{T::Resize, {}, r};
                       })
                       .style(theme::split_pane_style);
    // The background is the first child of the stack and the content the second, so the content is
    // drawn on top. Swapping them would cover the page.
    return container(stack(theme::ambient_background(s.ambient), std::move(content))
                         .width(Fill)
                         .height(Fill))
        .width(Fill)
        .height(Fill)
        .style(theme::app_background);
}

}  // namespace tarnvik::ui::kit::demo
