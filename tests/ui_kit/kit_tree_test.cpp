// The view tree without a display: building, typed messages through map, inspection.
#include <gtest/gtest.h>

#include <string>

#include "ui/kit/canvas.hpp"
#include "ui/kit/element.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/subscription.hpp"

namespace kit = tarnvik::ui::kit;
using namespace tarnvik::ui::kit;

namespace {

// Defaulted equality lets the tests compare whole messages, payload included, instead of checking
// the tag and text separately.
struct ChatMsg {
    enum class Type { Input, Send, Pick, Stop } type;
    std::string text;
    bool operator==(const ChatMsg&) const = default;
};

// Wraps a screen's message the way a parent would. Each mapper in these tests writes its own
// screen number (3, 2 or 9), so an expected value also shows which mapper ran.
struct AppMsg {
    int screen = 0;
    ChatMsg chat;
    bool operator==(const AppMsg&) const = default;
};

// The generating flag switches two things together: the button (Stop under "Parar", or Send under
// "Enviar") and whether submitting the field emits anything. The tests look widgets up by these
// exact strings, so changing a label here means changing the lookups too.
Element<ChatMsg> chat_view(const std::string& composer, bool generating) {
    auto input = text_input("Pergunte qualquer coisa", composer)
                     .on_input([](std::string t) {
                         return ChatMsg{ChatMsg::Type::Input, std::move(t)};
                     })
                     .on_submit_if(!generating, ChatMsg{ChatMsg::Type::Send, {}});
    auto send = generating ? button("Parar").on_press(ChatMsg{ChatMsg::Type::Stop, {}})
                           : button("Enviar").on_press(ChatMsg{ChatMsg::Type::Send, {}});
    auto picker = pick_list({"AUTO", "OpenAI — gpt"}, std::string("AUTO"), [](std::string s) {
                      return ChatMsg{ChatMsg::Type::Pick, std::move(s)};
                  }).placeholder("Cérebro");
    return column(text("Transcrição"),
                  row(std::move(input).width(Fill), std::move(picker), std::move(send)).spacing(8))
        .spacing(12)
        .padding(16);
}

}  // namespace

TEST(KitTree, MessagesMapUpToTheRootType) {
    Element<AppMsg> root = column(text("Tarnvik"), chat_view("olá", false).map([](ChatMsg m) {
        return AppMsg{3, std::move(m)};
    }));

    auto send = find_button(root, "Enviar");
    ASSERT_TRUE(send);
    EXPECT_TRUE(send.enabled());
    // The inner parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas inside the initializer would otherwise split the macro's arguments.
    EXPECT_EQ(send.press_message<AppMsg>(), (AppMsg{3, {ChatMsg::Type::Send, {}}}));
    // The screen's own type is no longer what the root emits.
    EXPECT_FALSE(send.press_message<ChatMsg>().has_value());

    auto field = find_field(root, "Pergunte qualquer coisa");
    ASSERT_TRUE(field);
    // The argument plays the part of the newly typed text. It goes through on_input and then the
    // map lambda, so "olá!" becomes an Input message inside screen 3; the composer's current "olá"
    // plays no part.
    EXPECT_EQ(field.input_message<AppMsg>("olá!"), (AppMsg{3, {ChatMsg::Type::Input, "olá!"}}));
    EXPECT_EQ(field.submit_message<AppMsg>(), (AppMsg{3, {ChatMsg::Type::Send, {}}}));

    // The picker is found by its placeholder even though "AUTO" is already selected.
    auto pick = find_field(root, "Cérebro");
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick.input_message<AppMsg>("OpenAI — gpt"),
              (AppMsg{3, {ChatMsg::Type::Pick, "OpenAI — gpt"}}));

    EXPECT_TRUE(find_text(root, "Transcrição"));
    EXPECT_FALSE(find_text(root, "Transcri"));
    EXPECT_TRUE(find_text_containing(root, "Transcri"));
    // Texts come in tree order and include the button's label, but not the field's value or
    // placeholder, nor the picker's selection.
    EXPECT_EQ(all_texts(root), (std::vector<std::string>{"Tarnvik", "Transcrição", "Enviar"}));
}

TEST(KitTree, ConditionalMessagesAndDisabledButtons) {
    auto busy = chat_view("x", true);
    EXPECT_FALSE(find_button(busy, "Enviar"));
    EXPECT_EQ(find_button(busy, "Parar").press_message<ChatMsg>(),
              (ChatMsg{ChatMsg::Type::Stop, {}}));
    // With generating true the condition given to on_submit_if is false, so the field exists but
    // has no submit message.
    EXPECT_FALSE(find_field(busy, "Pergunte qualquer coisa").submit_message<ChatMsg>().has_value());

    // No on_press is set, and that alone makes the button disabled with an empty raw message.
    Widget idle = button("Sem ação");
    auto b = find_button(idle, "Sem ação");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b.enabled());
    EXPECT_TRUE(b.raw_press().empty());

    // An icon button takes its accessible name from `name`.
    auto icon = button(svg("<svg/>")).on_press(1).name("Anexar");
    EXPECT_EQ(find_button(icon, "Anexar").press_message<int>(), 1);
    EXPECT_TRUE(unnamed_interactive(icon).empty());
    auto nameless = button(svg("<svg/>")).on_press(1);
    // The same button without name() is reported: the svg content supplies no accessible name.
    EXPECT_EQ(unnamed_interactive(nameless).size(), 1u);
}

TEST(KitTree, SettersCopyASharedNodeInsteadOfChangingIt) {
    Widget a = text("a").size(12);
    Widget b = a;  // shares the node
    // The setter has to detach b from the shared node before writing; otherwise a would also read
    // 20.
    b.size(20);
    EXPECT_EQ(a.node()->as<TextProps>().size, 12);
    EXPECT_EQ(b.node()->as<TextProps>().size, 20);
    // Setters of other kinds are ignored.
    Widget c = text("c").secure(true).leeway(3);
    EXPECT_EQ(c.kind(), Kind::Text);
}

TEST(KitTree, DefaultLengthsAndStylesByKind) {
    EXPECT_EQ(text_input("p", "").node()->width, Fill);
    EXPECT_EQ(text("t").node()->width, Shrink);
    EXPECT_EQ(progress_bar(0, 1, 0.5f).node()->height, Fixed(8));
    // Portions are weights for sharing out free space: Fill counts as a portion of 1, and a fixed
    // length takes no share, hence 0.
    EXPECT_EQ(FillPortion(3).portion(), 3);
    EXPECT_EQ(Fill.portion(), 1);
    EXPECT_EQ(Fixed(40).portion(), 0);
}

// Of the six stops added, -0.1 and 1.5 fall outside 0 to 1 and NaN is not finite, so three remain.
// They were added as 0.7, 0.1, 0.4 and must read back in ascending order.
TEST(KitTree, GradientKeepsAtMostEightSortedFiniteStops) {
    LinearGradient g(1.0f);
    g.add_stop(0.7f, Color::rgb8(1, 1, 1))
        .add_stop(0.1f, Color::rgb8(2, 2, 2))
        .add_stop(-0.1f, Color::rgb8(3, 3, 3))
        .add_stop(1.5f, Color::rgb8(3, 3, 3))
        .add_stop(std::numeric_limits<float>::quiet_NaN(), Color::rgb8(3, 3, 3))
        .add_stop(0.4f, Color::rgb8(4, 4, 4));
    ASSERT_EQ(g.stop_count(), 3);
    EXPECT_FLOAT_EQ(g.stop(0).offset, 0.1f);
    EXPECT_FLOAT_EQ(g.stop(1).offset, 0.4f);
    EXPECT_FLOAT_EQ(g.stop(2).offset, 0.7f);
    // Equal offsets do not replace one another. Starting from 3 stops with a limit of eight, five
    // of these ten fit and the rest are dropped.
    for (int i = 0; i < 10; ++i) g.add_stop(0.5f, Color::rgb8(9, 9, 9));
    EXPECT_EQ(g.stop_count(), LinearGradient::kMaxStops);
}

TEST(KitTree, CacheKeepsGeometryUntilSizeChangesOrCleared) {
    Cache cache;
    int draws = 0;
    auto draw = [&](Frame& f) {
        ++draws;
        f.fill_rect({0, 0, 10, 10}, Color::rgb8(1, 2, 3));
    };
    auto g1 = cache.draw({100, 50}, draw);
    auto g2 = cache.draw({100, 50}, draw);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(draws, 1);
    // One unit of width is enough to make the stored geometry stale.
    auto g3 = cache.draw({101, 50}, draw);
    EXPECT_NE(g1, g3);
    EXPECT_EQ(draws, 2);
    cache.clear();
    EXPECT_TRUE(cache.is_empty());
    // The size matches the previous draw, so only the clear can explain the third run of the
    // callback.
    cache.draw({101, 50}, draw);
    EXPECT_EQ(draws, 3);
    EXPECT_EQ(cache.fills(), 3u);
}

namespace {
// Yields 7 for Escape and nothing for other keys or event kinds; the subscription turns nothing
// into an empty message.
std::optional<int> listener(const kit::Event& e) {
    if (const auto* k = std::get_if<kit::KeyPressed>(&e); k && k->key == kit::Key::Escape) return 7;
    return std::nullopt;
}
}  // namespace

TEST(KitTree, SubscriptionsHaveStableIdentitiesAndMap) {
    // Each call builds a new batch from the same lambda expression and function, so equal
    // identities show that they do not depend on the particular object.
    auto make = [] {
        return Subscription<int>::batch(
            {Subscription<int>::every(std::chrono::milliseconds(16), [](auto) { return 1; }),
             Subscription<int>::events(&listener)});
    };
    auto a = make();
    auto b = make();
    ASSERT_EQ(a.items().size(), 2u);
    EXPECT_EQ(a.items()[0].identity, b.items()[0].identity);
    EXPECT_EQ(a.items()[1].identity, b.items()[1].identity);
    EXPECT_NE(a.items()[0].identity,
              Subscription<int>::every(std::chrono::milliseconds(33), [](auto) { return 1; })
                  .items()[0]
                  .identity);

    // This consumes a, so its items must not be read after this point.
    auto mapped = std::move(a).map([](int v) { return std::to_string(v * 2); });
    // Delivery takes two steps: on_event produces the raw message and the item's map converts it.
    // Escape gives 7, doubled to 14, then the string "14".
    auto m = mapped.items()[1].map(
        mapped.items()[1].on_event(kit::KeyPressed{kit::Key::Escape, {}, {}}));
    ASSERT_TRUE(m.get<std::string>());
    EXPECT_EQ(*m.get<std::string>(), "14");
    EXPECT_TRUE(mapped.items()[1].on_event(kit::KeyPressed{kit::Key::Enter, {}, {}}).empty());

    auto rx = std::make_shared<tarnvik::runtime::Receiver<int>>();
    auto r1 = Subscription<int>::receiver("progress", rx, [](int v) { return v; });
    auto rx2 = std::make_shared<tarnvik::runtime::Receiver<int>>();
    // The name matches r1's but the channel differs, so the name alone must not decide identity.
    auto r2 = Subscription<int>::receiver("progress", rx2, [](int v) { return v; });
    EXPECT_NE(r1.items()[0].identity, r2.items()[0].identity);
}

TEST(KitTree, LazyBuildsOnDemandOnceAndInspectsLikeItsContent) {
    int builds = 0;
    // The builder holds builds by reference, so the elements must not be expanded after this
    // test's scope ends.
    auto entry = [&](std::string label) {
        return lazy(label, [&builds](const std::string& l) {
            ++builds;
            return row(text(l), button("Copiar").on_press(ChatMsg{ChatMsg::Type::Send, l}));
        });
    };
    auto one = entry("primeira");
    EXPECT_EQ(one.kind(), Kind::Lazy);
    EXPECT_EQ(builds, 0);  // nothing asked for it yet
    Element<AppMsg> root = column(std::move(one), entry("segunda")).map([](ChatMsg m) {
        return AppMsg{2, std::move(m)};
    });

    // Inspection walks into it, through the mappers above it, and builds each once.
    EXPECT_EQ(all_texts(root),
              (std::vector<std::string>{"primeira", "Copiar", "segunda", "Copiar"}));
    EXPECT_EQ(builds, 2);
    auto copy = find_button(root, "Copiar");
    ASSERT_TRUE(copy);
    // Both rows have a "Copiar" button; the lookup returns the first in tree order, whose message
    // carries the key "primeira".
    EXPECT_EQ(copy.press_message<AppMsg>(), (AppMsg{2, {ChatMsg::Type::Send, "primeira"}}));
    EXPECT_EQ(count_kind(root, Kind::Button), 2u);
    // The button lookup and the count reuse the content built by all_texts, so the counter stays
    // at 2.
    EXPECT_EQ(builds, 2);

    // A lazy element mapped itself maps what comes from inside it.
    auto mapped = lazy(1, [](const int&) {
                      return button("Ir").on_press(ChatMsg{ChatMsg::Type::Stop, {}});
                  }).map([](ChatMsg m) {
        return AppMsg{9, std::move(m)};
    });
    EXPECT_EQ(find_button(mapped, "Ir").press_message<AppMsg>(),
              (AppMsg{9, {ChatMsg::Type::Stop, {}}}));

    // Keys compare by value, and only with keys of the same key and builder types.
    auto same_builder = [](int k) {
        return lazy(k, [](const int& v) { return text(std::to_string(v)); });
    };
    auto a = same_builder(1), b = same_builder(1), c = same_builder(2);
    EXPECT_TRUE(same_key(*a.node(), *b.node()));
    EXPECT_FALSE(same_key(*a.node(), *c.node()));
    // The key is again 1, but a separate lambda has its own type, so the keys do not match.
    auto other_builder = lazy(1, [](const int& v) { return text("outro " + std::to_string(v)); });
    EXPECT_FALSE(same_key(*a.node(), *other_builder.node()));
    auto other_type = lazy(1L, [](const long& v) { return text(std::to_string(v)); });
    EXPECT_FALSE(same_key(*a.node(), *other_type.node()));
    // A builder that returns a lazy element: expanding goes down to the real node.
    auto nested =
        lazy(0, [](const int&) { return lazy(1, [](const int&) { return text("dentro"); }); });
    EXPECT_EQ(expand(*nested.node()).kind, Kind::Text);
    EXPECT_TRUE(find_text(nested, "dentro"));
}
