#pragma once
// What the image lab tests share: a data folder of their own, a real SQLite file with the
// engine setting pointing at the stand-in `sd-cli`, and a way to run a task's job here.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../ai_imagegen/fixture.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/settings.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/panels/image_lab.hpp"

namespace tarnvik::ui::panels::testing {

namespace stdfs = std::filesystem;
using ai::imagegen::testing::EngineStandIn;
using ai::imagegen::testing::ScopedEnv;

class LabTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        data = tmp / "data";
        env.set("XDG_DATA_HOME", data.string());
        env.set("HOME", (tmp / "home").string());
        env.unset("TARNVIK_DIFFUSION_BIN");
        env.set("PATH", ai::imagegen::testing::nvidia_smi_dir(tmp / "gpu", std::nullopt).string());
        engine = std::make_unique<EngineStandIn>(tmp / "engine");
        auto built = db::DbPool::builder(tmp / "tarnvik.sqlite").build();
        ASSERT_TRUE(built);
        pool = std::move(built).value();
        auto conn = db::pool_checkout(*pool);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(db::open_database(*conn).ok());
        ASSERT_TRUE(
            db::set_app_setting(*conn, "diffusion_engine_bin", engine->script().string()).ok());
    }
    stdfs::path product() const { return data / "tarnvik-ruvuze"; }
    stdfs::path models() const { return product() / "models"; }
    stdfs::path loras() const { return product() / "loras"; }
    stdfs::path works() const { return product() / "obras"; }
    // Writes a catalog file into a folder and returns its path.
    stdfs::path put(const stdfs::path& dir, const std::string& name) {
        tarnvik::testing::write_file(dir / name, "weights");
        return dir / name;
    }
    // Runs every job of `task` on this thread and feeds the completions back.
    // Runs the jobs and what their messages start in turn (the work's record and bytes).
    void finish(PanelsState& s, PanelsTask task) {
        for (auto& job : task.jobs()) {
            if (auto m = runtime::run_job<PanelsMessage>(job))
                finish(s, panels_update(s, std::move(*m)).task);
        }
    }

    ScopedEnv env;
    stdfs::path data;
    std::unique_ptr<EngineStandIn> engine;
    std::optional<db::DbPool> pool;
};

}  // namespace tarnvik::ui::panels::testing
