#pragma once
// One arm per panels message, defined by group: update.cpp (the frame), brains_arms.cpp,
// local_models.cpp, image_lab_runs.cpp and image_lab_addons.cpp. A message without an arm
// does not link.
#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels::arms {

#define TARNVIK_PANELS_ARM_DECL(c, Name, ...) \
    PanelsUpdate arm(PanelsState& s, panels::panels_msg::Name m);
TARNVIK_PANELS_MESSAGES(TARNVIK_PANELS_ARM_DECL, TARNVIK_PANELS_ARM_DECL, _)
#undef TARNVIK_PANELS_ARM_DECL

// `out`, then the shell's screens follow a change of the brains that is no stored key (a
// model, a path, the custom brains, a synced list), with a new research worker when
// `new_worker`: the brain lists, the seat pickers and the worker follow. No keyring call.
PanelsUpdate brain_settings_changed_after(PanelsUpdate out, bool new_worker);
// `out`, then the keys read again by the shell (off the GUI thread) after a stored key
// changed, and a new research worker.
PanelsUpdate reread_keys_after(PanelsUpdate out);

// Closes the form, overwriting a typed secret first.
void close_brain_form(PanelsState& s);
// The status of a provider whose model list cannot be synced for want of a stored key.
std::string no_sync_key_text();

// The storage probe of the models folder; completes with StorageProbed.
PanelsTask storage_probe_task();
// The hardware probe; completes with HardwareProbed.
PanelsTask hardware_probe_task();
// The image catalog items an earlier run downloaded: every planned file in the models folder
// with its sidecar, its digest recomputed and matching. Their registry entries are marked
// downloaded (an entry already there is left alone); completes with Refresh.
PanelsTask downloaded_image_items_task(const PanelsState& s);
// Files first, then the models of the local servers; completes with LocalModelsFound.
PanelsTask local_model_scan_task(const PanelEndpoints& endpoints);

}  // namespace tarnvik::ui::panels::arms
