#pragma once
// Which stored key a built-in provider uses, in one place for the cards, the brain test and
// the model sync: the credential store entries only, never the environment. OpenAI takes
// the project key when one is stored, else the plain key, as the routing layer does. And the
// one key save, which the key form and the quick key entry both call.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/serial_lane.hpp"
#include "runtime/task.hpp"
#include "ui/common/text_result.hpp"

namespace tarnvik::ui::panels {

struct PanelsState;

// The six cloud provider ids in card order.
std::span<const std::string_view> cloud_provider_ids();

// The key names of a provider, most preferred first; empty for any other id.
std::span<const std::string_view> provider_key_names(std::string_view provider_id);

// The provider's key from the credential store (blocking), or none.
std::optional<std::string> read_provider_key(std::string_view provider_id,
                                             std::string_view vault_service);

// Overwrites the text's bytes, then empties it: every copy of a typed or read key goes so.
void wipe_secret(std::string& secret);

// A key save made at the press: its place on the keyring lane is taken then, the secret is
// held (the caller's copy wiped). `run` waits for the turn, stores the key under the panels'
// service and wipes the held copy; `drop` wipes it for a job that never ran.
struct KeySave {
    std::function<common::TextResult<void>()> run;
    std::function<void()> drop;
};
KeySave key_save(PanelsState& s, std::string_view name, std::string& secret);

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

}  // namespace tarnvik::ui::panels
