#pragma once
// The one key save of a built-in provider, which the Brains key form and the quick key entry
// both call; the copies of a secret are wiped by the credential store's rule.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "process_security/credential_store.hpp"
#include "runtime/serial_lane.hpp"
#include "runtime/task.hpp"
#include "ui/common/text_result.hpp"

namespace tarnvik::ui::services {

using process_security::wipe_secret;

// A key save made at the press: its place on `lane` (the keyring lane every key write takes,
// so the last press is the key that stays) is taken then and the secret held, the caller's
// copy wiped. `run` waits for the turn, stores the key in the credential store under
// `service` (and out of .env) and wipes the held copy; `drop` wipes it for a job that never
// ran.
struct KeySave {
    std::function<common::TextResult<void>()> run;
    std::function<void()> drop;
};
KeySave key_save(runtime::SerialLane& lane, std::string service, std::string_view name,
                 std::string& secret);

// The job of one key save on the blocking pool, named `job`; `report` makes its message of
// the outcome (also when the job itself failed).
template <class M, class Report>
runtime::Task<M> key_save_task(std::string job, KeySave save, Report report) {
    return runtime::Task<M>::perform(
        std::move(job), runtime::PoolKind::Blocking,
        [save, report]() -> M { return report(save.run()); },
        [save, report](const std::string& cause) -> M {
            save.drop();
            return report(common::TextResult<void>(Err(cause)));
        });
}

}  // namespace tarnvik::ui::services
