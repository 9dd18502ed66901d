// The image lab in the running window (offscreen), driven by accessible names: a stand-in
// `sd-cli` at the data folder's engine place and the SD 1.5 file in the models folder, so
// the lab is ready at start; from the sidebar to the lab, a prompt and "GERAR IMAGEM" run
// the engine once, the work shows with its seconds and the database holds its memory. An
// add-on download from the window reaches the stand-in hub through the window's services,
// and the model store's image sections download a LoRA and show a failed one as the
// operator sees them.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../ai_download/hub_fixture.hpp"
#include "../ai_imagegen/fixture.hpp"
#include "base/digest.hpp"
#include "db/sqlite/sqlite.hpp"
#include "ui/app/app_window.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui_chat/window_test_support.hpp"

namespace tarnvik::ui::panels {
namespace {

using app::AppWindow;
using common::Screen;
namespace msg = state::msg;
namespace pm = panels::panels_msg;
namespace stdfs = std::filesystem;
using Args = std::vector<std::string>;

const std::vector<std::string> kRunButtons = {"GERAR IMAGEM", "GERAR VÍDEO", "REFINAR",
                                              "AMPLIAR 4x",   "REPINTAR…",   "ESTEIRA COMPLETA"};

class WindowLabTest : public chat::testing::WindowTestBase {
  protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        data = tmp / "data";
        env.set("XDG_DATA_HOME", data.string());
        env.unset("TARNVIK_DIFFUSION_BIN");
        // No GPU probe answers: the engine gets the plain command line.
        env.set("PATH", ai::imagegen::testing::nvidia_smi_dir(tmp / "gpu", std::nullopt).string());
        common::set_ui_language(common::UiLanguage::Pt);
        // Where the program looks for its engine first, and the model it preselects.
        engine = std::make_unique<ai::imagegen::testing::EngineStandIn>(product() / "engines");
        model = product() / "models" / "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf";
        tarnvik::testing::write_file(model, "weights");
    }
    stdfs::path product() const { return data / "tarnvik-ruvuze"; }

    void boot(AppWindow& w) {
        w.show();
        ASSERT_TRUE(settle(w, [&] { return ui::testing::panels_booted(w.state()); }));
    }
    void open_lab(AppWindow& w) {
        if (!named<QAbstractButton>(w, "Laboratório de imagem")) press(w, "CRIAR");
        press(w, "Laboratório de imagem");
        ASSERT_EQ(w.state().screen, Screen::ImageLab);
        ASSERT_TRUE(named<QLineEdit>(w, "Descreva a imagem…"));
    }
    bool shows(const AppWindow& w, const std::string& text) {
        return static_cast<bool>(kit::find_text(app::app_view(w.state()), text));
    }
    bool shows_part(const AppWindow& w, const std::string& text) {
        return static_cast<bool>(kit::find_text_containing(app::app_view(w.state()), text));
    }
    // The text the window shows right after `name` (the lab's installed state of a LoRA).
    std::string text_after(const AppWindow& w, const std::string& name) {
        const auto texts = kit::all_texts(app::app_view(w.state()));
        for (size_t i = 0; i + 1 < texts.size(); ++i) {
            if (texts[i] == name) return texts[i + 1];
        }
        return "no text " + name;
    }
    // From the sidebar to the store's image sections.
    void open_image_store(AppWindow& w) {
        if (!named<QAbstractButton>(w, "IAs & Chaves")) press(w, "INTELIGÊNCIA");
        press(w, "IAs & Chaves");
        ASSERT_EQ(w.state().screen, Screen::Brains);
        press(w, "BAIXAR IAs");
        press(w, "Imagem");
        ASSERT_EQ(w.state().panels.store_goal, common::ModelGoal::Image);
    }
    // Every row of `sql` on a connection of its own, as "a|b|c".
    std::vector<std::string> rows_of(const std::string& sql) {
        auto conn = db::sqlite::Connection::open(tmp / "tarnvik.sqlite", db::sqlite::kOpenReadOnly);
        EXPECT_TRUE(conn) << conn.error().message;
        if (!conn) return {};
        auto st = conn->prepare(sql);
        EXPECT_TRUE(st) << sql;
        if (!st) return {};
        std::vector<std::string> out;
        while (true) {
            auto row = st->step();
            EXPECT_TRUE(row);
            if (!row || !*row) break;
            std::string line;
            for (int i = 0; i < st->column_count(); ++i) {
                if (i > 0) line += "|";
                line += st->column_text(i);
            }
            out.push_back(std::move(line));
        }
        return out;
    }

    stdfs::path data, model;
    std::unique_ptr<ai::imagegen::testing::EngineStandIn> engine;
};

TEST_F(WindowLabTest, APromptAndGenerateImageMakeAWorkAndItsMemory) {
    engine->set_mode("sleep1");  // long enough to see the lab while it runs
    AppWindow w(pool);
    boot(w);
    ASSERT_EQ(w.state().panels.active_image_model_path, model.string());
    open_lab(w);
    EXPECT_TRUE(shows(w, "MODELO ATIVO: sd15-q8"));
    EXPECT_TRUE(shows(w, "NENHUMA OBRA AINDA"));

    const std::string prompt = "um farol ao entardecer";
    type(w, "Descreva a imagem…", QString::fromStdString(prompt));
    ASSERT_EQ(w.state().panels.image_prompt, prompt);
    press(w, "GERAR IMAGEM");
    ASSERT_TRUE(w.state().panels.image_job_running) << w.state().panels.image_notice.value_or("");

    // While the engine runs every run is disabled and a second press starts nothing.
    for (const auto& name : kRunButtons) {
        auto* b = named<QAbstractButton>(w, name);
        ASSERT_TRUE(b) << name;
        EXPECT_FALSE(b->isEnabled()) << name;
    }
    EXPECT_TRUE(shows(w, "GERANDO…"));
    named<QAbstractButton>(w, "GERAR IMAGEM")->click();
    QApplication::processEvents();
    w.flush();

    ASSERT_TRUE(settle(w, [&] { return !w.state().panels.image_job_running; }));
    const auto& lab = w.state().panels;
    ASSERT_TRUE(lab.current_image) << lab.image_notice.value_or("");
    EXPECT_FALSE(lab.image_notice) << *lab.image_notice;
    const stdfs::path work = *lab.current_image;
    EXPECT_EQ(work.parent_path(), product() / "obras");
    EXPECT_TRUE(stdfs::is_regular_file(work));
    EXPECT_EQ(ai::imagegen::testing::read_png(work).width, 64u);

    // The engine ran once, with the default command line and without HOME.
    EXPECT_EQ(engine->runs(), 1);
    EXPECT_EQ(engine->last_args(),
              (Args{"-m", model.string(), "-p", prompt, "-o", work.string(), "--steps", "20", "-W",
                    "512", "-H", "512", "--seed", "-1"}));
    const auto engine_env = engine->last_env();
    EXPECT_EQ(engine_env.count("HOME"), 0u);
    EXPECT_EQ(engine_env.count("XDG_DATA_HOME"), 0u);

    // The work shows with its seconds, and the runs are back.
    EXPECT_GE(lab.last_run_seconds, 1.0f);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(lab.last_run_seconds));
    EXPECT_TRUE(shows(w, work.filename().string() + " · " + seconds));
    // The work's record and bytes come from a job after the work arrived.
    EXPECT_TRUE(settle(w, [&] { return named<QWidget>(w, work.filename().string()) != nullptr; }));
    for (const auto& name : kRunButtons) {
        auto* b = named<QAbstractButton>(w, name);
        ASSERT_TRUE(b) << name;
        EXPECT_TRUE(b->isEnabled()) << name;
    }

    EXPECT_EQ(rows_of("SELECT m.content, meta.trust_tier, meta.memory_kind FROM zuveza_memories m "
                      "JOIN zuveza_memory_metadata meta ON meta.memory_id = m.id"),
              (std::vector<std::string>{prompt + " · " + work.string() + "|derived|fact"}));
    ASSERT_TRUE(settle(w, [&] { return w.jobs_running() == 0; }));
}

// Two spaces on a run button, from the keyboard: a press whose notice appears above the
// prompt keeps the focus on that button (the second press says the same), and a press that
// starts the engine hands the focus to the prompt, so the second space reaches no other action.
TEST_F(WindowLabTest, ASecondSpaceOnARunButtonNeverLandsOnAnotherAction) {
    struct Case {
        const char* button;
        const char* focus_after;
        bool runs;
    };
    const Case cases[] = {
        {"REFINAR", "REFINAR", false},
        {"AMPLIAR 4x", "AMPLIAR 4x", false},
        {"GERAR IMAGEM", "Descreva a imagem…", true},
    };
    engine->set_mode("sleep1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        AppWindow w(pool);
        boot(w);
        open_lab(w);
        type(w, "Descreva a imagem…", "um farol");
        activate(w);
        ASSERT_FALSE(w.state().panels.image_notice);
        auto* button = named<QAbstractButton>(w, c.button);
        ASSERT_TRUE(button);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused_name().toStdString(), c.button);

        key(w, Qt::Key_Space, Qt::NoModifier, " ");
        EXPECT_EQ(w.state().panels.image_job_running, c.runs);
        EXPECT_EQ(static_cast<bool>(w.state().panels.image_notice), !c.runs);
        EXPECT_EQ(focused_name().toStdString(), c.focus_after);

        const std::string notice = w.state().panels.image_notice.value_or("");
        key(w, Qt::Key_Space, Qt::NoModifier, " ");
        EXPECT_EQ(w.state().panels.image_notice.value_or(""), notice);
        EXPECT_EQ(focused_name().toStdString(), c.focus_after);
        EXPECT_FALSE(w.state().panels.mask_image);
        EXPECT_FALSE(w.state().panels.guide_image);
        EXPECT_TRUE(w.state().panels.lora_selection.empty());
        ASSERT_TRUE(settle(w, [&] { return !w.state().panels.image_job_running; }));
        ASSERT_TRUE(settle(w, [&] { return w.jobs_running() == 0; }));
    }
    EXPECT_EQ(engine->runs(), 1);
}

TEST_F(WindowLabTest, ALoraDownloadedFromTheWindowShowsInstalledInTheLab) {
    tarnvik::testing::StandInHub hub(tmp / "tls");
    const std::string bytes = tarnvik::testing::fake_safetensors();
    hub.add("latent-consistency/lcm-lora-sdv1-5", "pytorch_lora_weights.safetensors", {bytes});
    state::Services services;
    services.panel_endpoints.hub = hub.endpoints();
    AppWindow w(pool, services);
    boot(w);
    open_lab(w);
    ASSERT_TRUE(shows(w, "NÃO INSTALADO — baixe em IAs & Chaves"));

    // The store's download button sends this message.
    w.dispatch(msg::Module{pm::DownloadLora{"lcm-sd15"}});
    ASSERT_TRUE(settle(w, [&] { return w.state().panels.lora_files.count("lcm-sd15") > 0; }));
    const auto dest = product() / "loras" / "lcm.safetensors";
    EXPECT_EQ(w.state().panels.lora_files.at("lcm-sd15"), dest.string());
    EXPECT_EQ(tarnvik::testing::read_file(dest), bytes);
    EXPECT_EQ(hub.hub.request_count(), 1u);
    EXPECT_TRUE(shows(w, "INSTALADO"));
    ASSERT_TRUE(settle(w, [&] { return w.jobs_running() == 0; }));
}

// Lets the hub answer a held request when set, or when the test ends early.
struct Gate {
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    ~Gate() { *open = true; }
};

TEST_F(WindowLabTest, TheStoreDownloadsALoraForTheLabAndShowsAFailedOne) {
    constexpr const char* kRepo = "latent-consistency/lcm-lora-sdv1-5";
    constexpr const char* kFile = "pytorch_lora_weights.safetensors";
    const std::string lcm = "LCM — gerar em 4-8 passos";
    const std::string storybook = "Livro ilustrado (anime)";  // not on the hub: 404
    tarnvik::testing::StandInHub hub(tmp / "tls");
    const std::string bytes = tarnvik::testing::fake_safetensors();
    hub.add(kRepo, kFile, {bytes});
    // The hub holds the LoRA's answer until the test has seen the download running.
    Gate gate;
    const std::string path = hub.resolve_path(kRepo, kFile);
    hub.hub.on("GET", path,
               [open = gate.open, cdn = hub.cdn.base_url(), path,
                digest = sha256_hex(bytes)](const tarnvik::testing::RecordedRequest&) {
                   for (int i = 0; i < 6000 && !*open; ++i) QThread::msleep(5);
                   tarnvik::testing::StubResponse r;
                   r.status = 302;
                   r.headers = {{"x-linked-etag", "\"" + digest + "\""},
                                {"Location", cdn + "/blobs" + path}};
                   return r;
               });
    state::Services services;
    services.panel_endpoints.hub = hub.endpoints();
    AppWindow w(pool, services);
    boot(w);
    open_image_store(w);

    press(w, "BAIXAR " + lcm);
    ASSERT_TRUE(settle(w, [&] { return named<QAbstractButton>(w, "BAIXANDO… " + lcm); }));
    EXPECT_FALSE(named<QAbstractButton>(w, "BAIXANDO… " + lcm)->isEnabled());
    EXPECT_FALSE(named<QAbstractButton>(w, "BAIXAR " + lcm));
    *gate.open = true;

    ASSERT_TRUE(settle(w, [&] { return named<QAbstractButton>(w, "BAIXADO " + lcm); }))
        << w.state().panels.lora_files.size();
    EXPECT_FALSE(named<QAbstractButton>(w, "BAIXADO " + lcm)->isEnabled());
    const auto dest = product() / "loras" / "lcm.safetensors";
    EXPECT_EQ(tarnvik::testing::read_file(dest), bytes);
    EXPECT_FALSE(stdfs::exists(product() / "models" / kFile));
    EXPECT_EQ(w.state().panels.lora_files.at("lcm-sd15"), dest.string());

    open_lab(w);
    EXPECT_EQ(text_after(w, lcm), "INSTALADO");
    EXPECT_EQ(text_after(w, storybook), "NÃO INSTALADO — baixe em IAs & Chaves");

    // A LoRA the hub does not have: its error shows and the button is back.
    open_image_store(w);
    EXPECT_TRUE(named<QAbstractButton>(w, "BAIXADO " + lcm));
    press(w, "BAIXAR " + storybook);
    const std::string error = "arquivo não encontrado no repositório (404)";
    ASSERT_TRUE(settle(w, [&] { return shows_part(w, error); }));
    auto* again = named<QAbstractButton>(w, "BAIXAR " + storybook);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(w.state().panels.lora_files.count("storybook-anime-sd15"), 0u);
    EXPECT_FALSE(stdfs::exists(product() / "loras" / "storybook_anime.safetensors"));

    open_lab(w);
    EXPECT_EQ(text_after(w, lcm), "INSTALADO");
    EXPECT_EQ(text_after(w, storybook), "NÃO INSTALADO — baixe em IAs & Chaves");
    ASSERT_TRUE(settle(w, [&] { return w.jobs_running() == 0; }));
}

}  // namespace
}  // namespace tarnvik::ui::panels
