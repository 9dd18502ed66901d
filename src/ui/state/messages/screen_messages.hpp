/*
 * Builds the message types of five screens from X-macro lists. Each list is expanded twice: inside
 * its own namespace to define the payload types, then inside the screen's struct to form the
 * variant over them, so an entry is written once and both expansions keep its order. The lists
 * name types such as `TextResult`, `Point` and `ImageResult` that are declared further down; this
 * works because a macro's text is looked up only where it is expanded, so those declarations must
 * stay above the expansions. A static_assert after each struct pins the number of alternatives.
 */
#pragma once
// The message enums of the five self-contained screens, each wrapped by one variant of
// `Message`: the sessions dashboard, the home command panel, the research screen, the
// memory screen and the settings panels. Only the types and their variant order live
// here; the handlers live with their screens. Every variant owns its payload.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "db/zuvezas/store.hpp"
#include "ui/state/messages/record_macros.hpp"
#include "ui/state/messages/records.hpp"
#include "ui/state/messages/screen.hpp"

// In each list X takes the first entry and Y the later ones, which lets an expansion treat the
// first differently, for instance to leave out a leading separator. A new entry at the top must
// therefore take over the X and turn the old first entry into a Y. `c` is handed through unchanged
// to every entry. After the name, each parenthesised group is one payload field, type first; an
// entry without groups, such as `Send`, carries nothing.
#define TARNVIK_DASHBOARD_MESSAGES(X, Y, c)                      \
    X(c, ComposerChanged, (std::string, text))                   \
    Y(c, Send)                                                   \
    Y(c, QuickAction, (std::string, action))                     \
    Y(c, NewSession)                                             \
    Y(c, OpenSession, (std::string, session_id))                 \
    Y(c, SessionsLoaded, (std::vector<RecentSession>, sessions)) \
    Y(c, StatsLoaded, (Stats, stats))                            \
    Y(c, Tick)

// `SnapshotLoaded` has two groups and so two fields: figures and activity rows arrive in one
// message, and a handler never sees one without the other. `PollTick` brings its own instant,
// unlike the dashboard's `Tick`, which has no payload.
#define TARNVIK_COMMAND_MESSAGES(X, Y, c)                                                       \
    X(c, PollTick, (Instant, at))                                                               \
    Y(c, SnapshotLoaded, (SovereigntySnapshot, snapshot), (std::vector<LedgerEntry>, activity)) \
    Y(c, Go, (CommandTarget, target))

// Both results here are `TextResult<std::string>`, where success and failure are each a string.
// The type of the text tells nothing, so a handler has to ask the result which side it holds. Each
// `TextResult` field in the lists of this header carries the `noinit` mark; a new one should
// follow the same form.
#define TARNVIK_SCRIPTORIUM_MESSAGES(X, Y, c)                     \
    X(c, PromptChanged, (std::string, text))                      \
    Y(c, CommissionJob)                                           \
    Y(c, RetryLast)                                               \
    Y(c, JobLaunched, (TextResult<std::string>, result, noinit))  \
    Y(c, ProgressTick, (JobProgress, progress))                   \
    Y(c, CancelActive)                                            \
    Y(c, JobCancelled, (TextResult<std::string>, result, noinit)) \
    Y(c, SendBundleToCouncil)

namespace tarnvik::ui::state {

// One row of the memory screen's results: the memory with its provenance's role, source
// count and tier ("legacy", 0 and quarantined without provenance). A search job carries
// them back; they never print (memories stay out of logs).
struct MemorySearchRow {
    db::zuvezas::ZuvezaMemory memory;
    // The member default is not "legacy": whoever builds a row without provenance has to write
    // that word.
    std::string source_role;
    // Zero is already the value for a memory without provenance, so such a row can leave this
    // field alone.
    size_t source_count = 0;
    // Starts at the quarantined tier, so a row whose builder forgets to set it shows up as
    // quarantined and not as something better founded.
    db::zuvezas::TrustTier tier = db::zuvezas::TrustTier::Quarantined;
};
using MemorySearchRows = std::vector<MemorySearchRow>;

}  // namespace tarnvik::ui::state

// The memory writes and the search run as jobs: `SearchDone` carries the search's number
// and rows or its failure line; `MemoryCreated`, `MemoryFixed` and `MemoryRemoved` carry
// the failure line, or whether the memory was still active.
#define TARNVIK_ZUVEZA_MESSAGES(X, Y, c)                                                  \
    X(c, TabSelected, (std::string, tab))                                                 \
    Y(c, SearchQueryChanged, (std::string, text))                                         \
    Y(c, RunSearch)                                                                       \
    Y(c, ReviewRecent)                                                                    \
    Y(c, OpenHistory, (std::string, session_id))                                          \
    Y(c, LoadGraph)                                                                       \
    Y(c, IndexWorkspace)                                                                  \
    Y(c, WorkspaceIndexed, (TextResult<IndexCounts>, result, noinit))                     \
    Y(c, Consolidate)                                                                     \
    Y(c, Consolidated, (TextResult<ConsolidateStats>, result, noinit))                    \
    Y(c, ToggleGraph, (bool, on))                                                         \
    Y(c, ToggleGraphSpin, (float, offset))                                                \
    Y(c, RotateXChanged, (float, value))                                                  \
    Y(c, GraphDragged, (float, dx), (float, dy))                                          \
    Y(c, GraphZoomed, (float, delta))                                                     \
    Y(c, NodeClicked, (size_t, index))                                                    \
    Y(c, CoreClicked)                                                                     \
    Y(c, ClearSelection)                                                                  \
    Y(c, RotateYChanged, (float, value))                                                  \
    Y(c, ZoomChanged, (float, value))                                                     \
    Y(c, GraphLoaded, (uint64_t, load_number), (TextResult<ZuvezaGraph>, result, noinit), \
      (std::optional<std::string>, note))                                                 \
    Y(c, NewMemory)                                                                       \
    Y(c, NewMemoryContentChanged, (std::string, text))                                    \
    Y(c, NewMemoryKindChanged, (MemoryKind, kind))                                        \
    Y(c, SaveNewMemory)                                                                   \
    Y(c, CancelNewMemory)                                                                 \
    Y(c, EditMemory, (std::string, memory_id))                                            \
    Y(c, EditMemoryContentChanged, (std::string, text))                                   \
    Y(c, EditMemoryKindChanged, (MemoryKind, kind))                                       \
    Y(c, SaveMemory)                                                                      \
    Y(c, CancelEditMemory)                                                                \
    Y(c, RequestDeleteMemory, (std::string, memory_id))                                   \
    Y(c, ConfirmDeleteMemory, (std::string, memory_id))                                   \
    Y(c, CancelDeleteMemory)                                                              \
    Y(c, SearchDone, (uint64_t, search_number), (std::optional<std::string>, error),      \
      (MemorySearchRows, rows, secret))                                                   \
    Y(c, MemoryCreated, (std::optional<std::string>, error))                              \
    Y(c, MemoryFixed, (std::optional<std::string>, error), (bool, active))                \
    Y(c, MemoryRemoved, (std::optional<std::string>, error), (bool, active))

// Slow work comes as a request and a later answer, such as `BrainTest` and `BrainTested`. Answers
// repeat the id where several may be pending, so a result can be matched to its row. `StaticText`
// fields are views that own nothing: pass only texts that live as long as the program, never a
// view of a temporary string. `BrainKind` is marked `noinit` since it has no default constructor.
// In `StorageProbed` an empty optional means no figure, which is different from 0 free bytes.
// `secret` marks payloads that must not be printed.
#define TARNVIK_PANELS_MESSAGES(X, Y, c)                                                     \
    X(c, Bootstrap)                                                                          \
    Y(c, Refresh, (Screen, screen))                                                          \
    Y(c, BrainEditOpen, (BrainKind, kind, noinit))                                           \
    Y(c, BrainFormName, (std::string, text))                                                 \
    Y(c, BrainFormUrl, (std::string, text))                                                  \
    Y(c, BrainFormModel, (std::string, text))                                                \
    Y(c, BrainFormSecret, (std::string, text, secret))                                       \
    Y(c, BrainFormOauth, (bool, on))                                                         \
    Y(c, BrainFormCancel)                                                                    \
    Y(c, BrainFormSave)                                                                      \
    Y(c, BrainDelete, (int64_t, row_id))                                                     \
    Y(c, BrainClearKey, (StaticText, provider_id))                                           \
    Y(c, BrainSyncModels, (StaticText, provider_id))                                         \
    Y(c, BrainModelsSynced, (StaticText, provider_id),                                       \
      (TextResult<std::vector<std::string>>, result, noinit))                                \
    Y(c, BrainModelPick, (StaticText, provider_id), (std::string, model_id))                 \
    Y(c, BrainTest, (std::string, brain_id))                                                 \
    Y(c, BrainTested, (std::string, brain_id), (TextResult<uint64_t>, result, noinit))       \
    Y(c, ScanLocalModels)                                                                    \
    Y(c, LocalModelsFound, (std::vector<LocalModel>, models))                                \
    Y(c, UseLocalModel, (size_t, index))                                                     \
    Y(c, ProbeHardware)                                                                      \
    Y(c, HardwareProbed, (HardwareProfile, profile))                                         \
    Y(c, StorageProbed, (std::optional<uint64_t>, free_bytes))                               \
    Y(c, StoreSetGoal, (std::optional<ModelGoal>, goal))                                     \
    Y(c, StoreSelectQuantization, (StaticText, quantization))                                \
    Y(c, BrainsTabSelected, (BrainsTab, tab))                                                \
    Y(c, DownloadLocalModel, (StaticText, catalog_id))                                       \
    Y(c, DownloadImageModel, (StaticText, catalog_id))                                       \
    Y(c, ImageModelDownloaded, (std::string, id), (TextResult<std::string>, result, noinit)) \
    Y(c, ImagePromptChanged, (std::string, text))                                            \
    Y(c, UpscaleImage)                                                                       \
    Y(c, RefineImage)                                                                        \
    Y(c, DownloadUpscaler, (StaticText, catalog_id))                                         \
    Y(c, UpscalerDownloaded, (std::string, id), (TextResult<std::string>, result, noinit))   \
    Y(c, DownloadControlNet, (StaticText, catalog_id))                                       \
    Y(c, ControlNetDownloaded, (std::string, id), (TextResult<std::string>, result, noinit)) \
    Y(c, UseAsGuide)                                                                         \
    Y(c, ClearGuide)                                                                         \
    Y(c, OpenMaskEditor)                                                                     \
    Y(c, CloseMaskEditor)                                                                    \
    Y(c, MaskPressed)                                                                        \
    Y(c, MaskMoved, (Point, point))                                                          \
    Y(c, MaskReleased)                                                                       \
    Y(c, MaskUndo)                                                                           \
    Y(c, MaskClear)                                                                          \
    Y(c, MaskBrushChanged, (float, size))                                                    \
    Y(c, InpaintImage)                                                                       \
    Y(c, RunPipelinePreset)                                                                  \
    Y(c, DownloadStyleRef, (StaticText, catalog_id))                                         \
    Y(c, StyleRefDownloaded, (std::string, id), (TextResult<std::string>, result, noinit))   \
    Y(c, UseAsStyleRef)                                                                      \
    Y(c, ClearStyleRef)                                                                      \
    Y(c, StyleRefStrengthChanged, (float, strength))                                         \
    Y(c, DownloadLora, (StaticText, catalog_id))                                             \
    Y(c, LoraDownloaded, (std::string, id), (TextResult<std::string>, result, noinit))       \
    Y(c, ToggleLora, (StaticText, lora_id))                                                  \
    Y(c, LoraWeightChanged, (StaticText, lora_id), (float, weight))                          \
    Y(c, GenerateImage)                                                                      \
    Y(c, GenerateVideo)                                                                      \
    Y(c, ImageGenerated, (TextResult<ImageResult>, result, noinit))                          \
    Y(c, DownloadFinished, (std::string, id), (TextResult<std::string>, result, noinit))     \
    Y(c, WorkImageRead, (std::string, path), (std::shared_ptr<const void>, image, secret))   \
    Y(c, ImageEngineChecked, (bool, found), (std::string, place))

namespace tarnvik::ui::state {

// A success value, or an operator-facing failure text.
template <class T>
using TextResult = Result<T, std::string>;

// Stands for a secret payload in the diagnostic text form, which prints "<redacted>".
struct Redacted {};
// One shared constant for the whole program, since `inline` lets each including source file define
// it. Its type is empty, so a visitor that receives it in place of a field gets no part of the
// secret, not even its length.
inline constexpr Redacted kRedacted{};

// A point of the mask editor canvas.
TARNVIK_RECORD(Point, (float, x), (float, y))

// A finished image job: the work's path and its duration in seconds.
TARNVIK_TUPLE(ImageResult, (std::string, path), (float, seconds))

// The sessions dashboard.
namespace dashboard_msg {
// The separate namespace keeps short names such as `Send` and `Tick` from colliding with other
// screens' entries. The expansion has to come before the struct below, because a std::variant
// needs its alternatives to be complete types.
TARNVIK_DEFINE_VARIANTS(TARNVIK_DASHBOARD_MESSAGES)
}  // namespace dashboard_msg

struct DashboardMessage {
    TARNVIK_SUM_TYPE_MEMBERS(DashboardMessage, dashboard_msg, TARNVIK_DASHBOARD_MESSAGES)
};
// The eight entries run from `ComposerChanged` to `Tick`. Adding a ninth breaks the build until
// the number is changed, a reminder to look at the code that handles the variant. Swapping two
// entries keeps the count at 8 and goes unnoticed here, though it changes their variant indexes.
static_assert(std::variant_size_v<DashboardMessage::Variant> == 8);

// The home command panel.
namespace command_msg {
// `Instant`, `SovereigntySnapshot`, `LedgerEntry` and `CommandTarget` come from records.hpp, which
// must stay included above this expansion.
TARNVIK_DEFINE_VARIANTS(TARNVIK_COMMAND_MESSAGES)
}  // namespace command_msg

struct CathedralCommandMessage {
    TARNVIK_SUM_TYPE_MEMBERS(CathedralCommandMessage, command_msg, TARNVIK_COMMAND_MESSAGES)
};
// One poll, one loaded snapshot and one jump to a target: 3 in all.
static_assert(std::variant_size_v<CathedralCommandMessage::Variant> == 3);

// The research screen. A progress item's bundle is boxed, so cloning deep-copies it.
namespace scriptorium_msg {
// `JobProgress` reaches this namespace through the using declarations in neighbour_records.hpp, so
// the list can name it without the scriptorium prefix.
TARNVIK_DEFINE_VARIANTS(TARNVIK_SCRIPTORIUM_MESSAGES)
}  // namespace scriptorium_msg

// Carries both directions of a research job: the user's commands, and the launch, progress and
// cancel answers that come back. `CancelActive` names no job, so which one is meant depends on the
// state of the receiver, while `JobCancelled` brings the outcome as a result.
struct ScriptoriumPanelMessage {
    TARNVIK_SUM_TYPE_MEMBERS(ScriptoriumPanelMessage, scriptorium_msg, TARNVIK_SCRIPTORIUM_MESSAGES)
};
static_assert(std::variant_size_v<ScriptoriumPanelMessage::Variant> == 8);

// The memory screen and its 3D map.
namespace zuveza_msg {
// Needs `MemorySearchRows` as well as `TextResult`, which is why the row type is declared in an
// earlier namespace block above the list. `rows` is marked `secret`, so the memories found stay
// out of the diagnostic text.
TARNVIK_DEFINE_VARIANTS(TARNVIK_ZUVEZA_MESSAGES)
}  // namespace zuveza_msg

// Searches and map loads are numbered so that a late answer can be told from the current one: if
// search 5 starts while 4 is still running, a `SearchDone` with 4 belongs to the older query.
// `GraphLoaded` has its `note` beside the result, so a note can go with a success as well as a
// failure. `ToggleGraphSpin` carries a float offset, not an on/off flag like `ToggleGraph`; go by
// the payload, not the name.
struct ZuvezaPanelMessage {
    TARNVIK_SUM_TYPE_MEMBERS(ZuvezaPanelMessage, zuveza_msg, TARNVIK_ZUVEZA_MESSAGES)
};
// Counts from `TabSelected` to `MemoryRemoved`; `GraphLoaded` and `SearchDone` span two lines in
// the list but count once each.
static_assert(std::variant_size_v<ZuvezaPanelMessage::Variant> == 38);

// The settings panels: brains and keys, local models, the model catalog and the image lab.
namespace panels_msg {
// `Point` and `ImageResult` are used as payloads here, so both records must be defined before this
// line. `Screen` comes from outside this header's own declarations.
TARNVIK_DEFINE_VARIANTS(TARNVIK_PANELS_MESSAGES)
}  // namespace panels_msg

// Copying is not equally deep for each payload: strings and vectors are duplicated, but copies of
// `WorkImageRead` share one image through the shared_ptr. That pointer is to `const void`, so the
// compiler cannot check the cast back; the sender and the handler must agree on the real type. The
// image cannot be changed through it.
struct PanelsMessage {
    TARNVIK_SUM_TYPE_MEMBERS(PanelsMessage, panels_msg, TARNVIK_PANELS_MESSAGES)
};
// The longest list, so the count is the quickest sign of an entry lost or doubled in a merge:
// dropping one gives 62 and stops the build.
static_assert(std::variant_size_v<PanelsMessage::Variant> == 63);

}  // namespace tarnvik::ui::state
