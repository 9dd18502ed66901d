#pragma once
// One setting that a screen's control stores, written by the screen's job on its own thread:
// the screens that show the stored value again after a failed write need its outcome back as
// their own message, with what the shell's band says of the failure.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "runtime/serial_lane.hpp"
#include "runtime/task.hpp"

namespace tarnvik::ui::services {

// Why a setting was not stored: the database's text and SQLite's result code (0 when the
// failure was not SQLite's).
struct SettingWriteFailure {
    std::string text;
    int db_code = 0;
};

// Upserts `key` = `value` on a connection of `pool`; none when stored.
std::optional<SettingWriteFailure> write_setting_now(const db::DbPool& pool, std::string_view key,
                                                     std::string_view value);

// The job named `job` that stores `key` = `value` in its turn at `place` (the control's saves
// land in the order of the presses); `report` makes its message of the failure, none when
// stored, also when the job itself failed (SQLite code 0).
template <class M, class Report>
runtime::Task<M> setting_write_job(std::string job, const db::DbPool& pool,
                                   std::shared_ptr<runtime::LanePlace> place, std::string key,
                                   std::string value, Report report) {
    return runtime::Task<M>::perform(
        std::move(job), runtime::PoolKind::Blocking,
        [pool, place = std::move(place), key = std::move(key), value = std::move(value),
         report]() -> M {
            const runtime::LanePlace turn = runtime::take_turn(place);
            return report(write_setting_now(pool, key, value));
        },
        [report](const std::string& cause) -> M {
            return report(SettingWriteFailure{cause, 0});
        });
}

}  // namespace tarnvik::ui::services
