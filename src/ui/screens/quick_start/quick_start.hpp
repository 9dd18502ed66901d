#pragma once
// The "how to start" card the chat screen shows while no brain of any kind is configured: one
// recommended local model to download, or an API key for one of three providers (the quick
// key entry), which it stores with the Brains screen's one key save and has tested at once.
// While the stored keys are not read it says so instead, and leads to the Brains screen.
#include <memory>
#include <optional>
#include <string>

#include "ai/download/registry.hpp"
#include "ai/local_catalog/catalog.hpp"
#include "runtime/serial_lane.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/language.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/common/vram_records.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/quick_start/message.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::quick_start {

// The quick key entry: the provider picked, the key typed (kept until it is stored), what
// refused it, and whether its save runs (until its outcome is back the entry takes no new
// input, so one press stores, reads and tests once).
struct QuickStartState {
    common::StaticText provider = "openai";
    std::string input;
    std::optional<common::UiText> error;
    bool saving = false;
};

// What the key save takes: the keyring lane every key write takes its place on, and the
// credential store's service.
struct QuickStartContext {
    std::shared_ptr<runtime::SerialLane> keyring_lane;
    std::string vault_service;
};

using QuickStartTask = runtime::Task<QuickStartMessage>;
using QuickStartUpdate = shell::ScreenUpdate<QuickStartMessage>;

// One arm per message. A stored key asks the shell for what follows it (the credentials
// read again, the key tested); a download and the Brains link are requests too.
QuickStartUpdate quick_start_update(QuickStartState& s, QuickStartMessage m,
                                    const QuickStartContext& ctx);
// Escape: the refusal goes.
void dismiss_error(QuickStartState& s);

// The catalog entry the card offers: the catalog's recommendation for this hardware, else
// the smallest Q4_K_M / Q5_K_M entry (the earlier one on equal sizes).
const ai::local_catalog::LocalModelEntry& store_card_model(
    const std::optional<common::HardwareProfile>& hardware);

// "{Baixando} {percent}% · {family}": the share received, capped at 100, 0 with no total.
std::string store_card_progress(uint64_t received, uint64_t total, std::string_view family);

struct QuickStartViewInput {
    const theme::ThemePalette& palette;
    bool dark = true;
    const QuickStartState& state;
    // Until the stored keys are read no key is asked for: it may be there already.
    const common::KeysRead& keys;
    const std::optional<common::HardwareProfile>& hardware;
    const ai::download::RegistryHandle& downloads;
    // The control, around the card, that takes the key field's focus while its save runs
    // (a press there does nothing; the card's own buttons would download or leave).
    std::string focus_while_saving;
};

kit::Element<QuickStartMessage> quick_start_view(const QuickStartViewInput& in);

}  // namespace tarnvik::ui::quick_start
