/*
 * Defines the panels' message type from one macro list, together with the payload types the list
 * names. The list is expanded here to declare the type and once more in message.cpp to define its
 * special members, so both always agree on variants and fields. Messages run in two directions:
 * some carry an operator's action to the update function, others bring a background job's outcome
 * back to it. For example, BrainSyncModels leads to a job that ends in BrainSyncKeyMissing when no
 * key is stored, or else in BrainModelsSynced with the list or an error text.
 */
#pragma once
// The panels screen's messages: the variants of `PanelsMessage`, in their fixed order. The
// shell wraps the type in one variant of `Message`; the handlers are in this folder.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/gguf/status.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/record_macros.hpp"
#include "ui/common/records.hpp"
#include "ui/common/screen.hpp"
#include "ui/common/text_result.hpp"
#include "ui/common/vram_records.hpp"

// Each entry gives a variant's name, then its fields as (type, name) with optional marks. The
// first entry goes through X and the later ones through Y, so an expansion can treat the first
// differently; c is handed through unchanged. Types such as Point or SessionRows are looked up
// where the list is expanded, so they must be declared before that, not before this macro. A field
// type containing a comma outside parentheses would split into two macro arguments and needs an
// alias. Keep the trailing backslashes, and put no line comment inside, since it would swallow the
// entries after it.
#define TARNVIK_PANELS_MESSAGES(X, Y, c)                                                           \
    X(c, Bootstrap)                                                                                \
    Y(c, Refresh, (common::Screen, screen))                                                        \
    Y(c, BrainEditOpen, (common::BrainKind, kind, noinit))                                         \
    Y(c, BrainFormName, (std::string, text))                                                       \
    Y(c, BrainFormUrl, (std::string, text))                                                        \
    Y(c, BrainFormModel, (std::string, text))                                                      \
    Y(c, BrainFormSecret, (std::string, text, secret))                                             \
    Y(c, BrainFormOauth, (bool, on))                                                               \
    Y(c, BrainFormCancel)                                                                          \
    Y(c, BrainFormSave)                                                                            \
    Y(c, BrainKeyStored, (std::string, name), (common::TextResult<void>, result, noinit),          \
      (uint64_t, save), (common::StaticText, label))                                               \
    Y(c, CustomBrainSaved, (std::optional<int64_t>, row_id),                                       \
      (common::TextResult<bool>, saved, noinit), (uint64_t, save), (std::string, name))            \
    Y(c, BrainDelete, (int64_t, row_id))                                                           \
    Y(c, BrainKeyCleared, (common::StaticText, provider_id),                                       \
      (common::TextResult<void>, result, noinit), (common::StaticText, label))                     \
    Y(c, CustomBrainsLoaded, (std::optional<CustomBrainList>, brains, secret),                     \
      (std::optional<std::string>, error), (bool, changed), (std::optional<std::string>, test))    \
    Y(c, BrainClearKey, (common::StaticText, provider_id))                                         \
    Y(c, BrainSyncModels, (common::StaticText, provider_id))                                       \
    Y(c, BrainSyncKeyMissing, (common::StaticText, provider_id))                                   \
    Y(c, BrainModelsSynced, (common::StaticText, provider_id),                                     \
      (common::TextResult<std::vector<std::string>>, result, noinit))                              \
    Y(c, BrainModelPick, (common::StaticText, provider_id), (std::string, model_id))               \
    Y(c, BrainTest, (std::string, brain_id))                                                       \
    Y(c, BrainTested, (std::string, brain_id), (common::TextResult<uint64_t>, result, noinit))     \
    Y(c, ScanLocalModels)                                                                          \
    Y(c, LocalModelsFound, (std::vector<common::LocalModel>, models))                              \
    Y(c, UseLocalModel, (size_t, index))                                                           \
    Y(c, ProbeHardware)                                                                            \
    Y(c, HardwareProbed, (common::HardwareProfile, profile))                                       \
    Y(c, StorageProbed, (std::optional<uint64_t>, free_bytes))                                     \
    Y(c, StoreSetGoal, (std::optional<common::ModelGoal>, goal))                                   \
    Y(c, StoreSelectQuantization, (common::StaticText, quantization))                              \
    Y(c, BrainsTabSelected, (common::BrainsTab, tab))                                              \
    Y(c, DownloadLocalModel, (common::StaticText, catalog_id))                                     \
    Y(c, DownloadImageModel, (common::StaticText, catalog_id))                                     \
    Y(c, ImageModelDownloaded, (std::string, id),                                                  \
      (common::TextResult<std::string>, result, noinit))                                           \
    Y(c, ImagePromptChanged, (std::string, text))                                                  \
    Y(c, UpscaleImage)                                                                             \
    Y(c, RefineImage)                                                                              \
    Y(c, DownloadUpscaler, (common::StaticText, catalog_id))                                       \
    Y(c, UpscalerDownloaded, (std::string, id), (common::TextResult<std::string>, result, noinit)) \
    Y(c, DownloadControlNet, (common::StaticText, catalog_id))                                     \
    Y(c, ControlNetDownloaded, (std::string, id),                                                  \
      (common::TextResult<std::string>, result, noinit))                                           \
    Y(c, UseAsGuide)                                                                               \
    Y(c, ClearGuide)                                                                               \
    Y(c, OpenMaskEditor)                                                                           \
    Y(c, CloseMaskEditor)                                                                          \
    Y(c, MaskPressed)                                                                              \
    Y(c, MaskMoved, (Point, point))                                                                \
    Y(c, MaskReleased)                                                                             \
    Y(c, MaskUndo)                                                                                 \
    Y(c, MaskClear)                                                                                \
    Y(c, MaskBrushChanged, (float, size))                                                          \
    Y(c, InpaintImage)                                                                             \
    Y(c, RunPipelinePreset)                                                                        \
    Y(c, DownloadStyleRef, (common::StaticText, catalog_id))                                       \
    Y(c, StyleRefDownloaded, (std::string, id), (common::TextResult<std::string>, result, noinit)) \
    Y(c, UseAsStyleRef)                                                                            \
    Y(c, ClearStyleRef)                                                                            \
    Y(c, StyleRefStrengthChanged, (float, strength))                                               \
    Y(c, DownloadLora, (common::StaticText, catalog_id))                                           \
    Y(c, LoraDownloaded, (std::string, id), (common::TextResult<std::string>, result, noinit))     \
    Y(c, ToggleLora, (common::StaticText, lora_id))                                                \
    Y(c, LoraWeightChanged, (common::StaticText, lora_id), (float, weight))                        \
    Y(c, GenerateImage)                                                                            \
    Y(c, GenerateVideo)                                                                            \
    Y(c, ImageGenerated, (common::TextResult<ImageResult>, result, noinit))                        \
    Y(c, DownloadFinished, (std::string, id), (common::TextResult<std::string>, result, noinit))   \
    Y(c, WorkImageRead, (std::string, path), (std::shared_ptr<const void>, image, secret))         \
    Y(c, ImageEngineChecked, (bool, found), (std::string, place))                                  \
    Y(c, RecentSessionsLoaded, (uint64_t, read), (std::optional<SessionRows>, rows, secret))       \
    Y(c, UsageLedgerLoaded, (uint64_t, read), (std::optional<LedgerRows>, rows, secret))           \
    Y(c, LocalModelFactsRead, (uint64_t, read), (LocalModelFacts, facts, secret))                  \
    Y(c, BrainPathStored, (std::string, name), (bool, env_written), (bool, setting_written),       \
      (common::TextResult<void>, result, noinit), (uint64_t, save), (common::StaticText, label))   \
    Y(c, ImageRunRefused, (std::string, place))                                                    \
    Y(c, GgufModelStored, (std::string, path), (bool, downloaded), (bool, settings_written),       \
      (std::optional<std::string>, mmproj_error), (std::optional<std::string>, model_error))       \
    Y(c, StudentDirStored, (common::TextResult<void>, result, noinit))                             \
    Y(c, ModelPickStored, (common::StaticText, provider_id), (std::string, model_id),              \
      (common::TextResult<void>, result, noinit))                                                  \
    Y(c, MaskWritten, (std::string, path), (common::TextResult<void>, result, noinit))

namespace tarnvik::ui::panels {

// The custom brains as the database lists them, each with its secret read from the vault.
using CustomBrainList = std::vector<common::CustomBrain>;
// A list read for a panel, none when the read failed. Printed redacted: the rows hold the
// operator's session titles and the usage payloads.
using SessionRows = std::vector<db::SessionListRow>;
using LedgerRows = std::vector<db::TelemetryLedgerRow>;
// Printed redacted: it holds the model file's path.
using LocalModelFacts = ai::gguf::LocalModelFacts;

// What the provider cards show of a stored key: presence and the masked text only.
struct StoredKey {
    // False means that a read found no key for the provider. That differs from
    // PanelsState::stored_keys being none, which means no read has landed yet.
    bool present = false;
    // May still show the old key's ending after a save, until the next read of the keys lands;
    // PanelsState::keys_being_stored marks the cards in that interval.
    std::string masked;  // "••••" and the last four characters
};
// By provider id ("openai", "zai", ...).
using StoredKeys = std::map<std::string, StoredKey, std::less<>>;

// A point of the mask editor canvas.
TARNVIK_RECORD(Point, (float, x), (float, y))

// A finished image job: the work's path and its duration in seconds.
TARNVIK_TUPLE(ImageResult, (std::string, path), (float, seconds))

// The settings panels: brains and keys, local models, the model catalog and the image lab.
TARNVIK_DECLARE_SUM_TYPE(PanelsMessage, panels_msg, TARNVIK_PANELS_MESSAGES)
static_assert(std::variant_size_v<PanelsMessage::Variant> == 77);

}  // namespace tarnvik::ui::panels
