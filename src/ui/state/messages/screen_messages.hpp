#pragma once
// The message enums of the five self-contained screens, each wrapped by one variant of
// `Message`: the sessions dashboard, the home command panel, the research screen, the
// memory screen and the settings panels. Only the types and their variant order live
// here; the handlers live with their screens. Every variant owns its payload.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ui/state/messages/records.hpp"
#include "ui/state/messages/screen.hpp"

namespace tarnvik::ui::state {

// A success value, or an operator-facing failure text.
template <class T>
using TextResult = Result<T, std::string>;

// Stands for a secret payload in the diagnostic text form, which prints "<redacted>".
struct Redacted {};
inline constexpr Redacted kRedacted{};

// A point of the mask editor canvas.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    template <class V>
    void fields(V& v) const {
        v("x", x);
        v("y", y);
    }
    static constexpr std::string_view kName = "Point";
};

// A finished image job: the work's path and its duration in seconds.
struct ImageResult {
    std::string path;
    float seconds = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(path);
        v(seconds);
    }
    static constexpr std::string_view kName = "";
};

// The sessions dashboard.
namespace dashboard_msg {
struct ComposerChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "ComposerChanged";
};
struct Send {
    static constexpr std::string_view kName = "Send";
};
struct QuickAction {
    std::string action;
    template <class V>
    void fields(V& v) const {
        v(action);
    }
    static constexpr std::string_view kName = "QuickAction";
};
struct NewSession {
    static constexpr std::string_view kName = "NewSession";
};
struct OpenSession {
    std::string session_id;
    template <class V>
    void fields(V& v) const {
        v(session_id);
    }
    static constexpr std::string_view kName = "OpenSession";
};
struct SessionsLoaded {
    std::vector<RecentSession> sessions;
    template <class V>
    void fields(V& v) const {
        v(sessions);
    }
    static constexpr std::string_view kName = "SessionsLoaded";
};
struct StatsLoaded {
    Stats stats;
    template <class V>
    void fields(V& v) const {
        v(stats);
    }
    static constexpr std::string_view kName = "StatsLoaded";
};
struct Tick {
    static constexpr std::string_view kName = "Tick";
};
}  // namespace dashboard_msg

struct DashboardMessage {
    using Variant = std::variant<dashboard_msg::ComposerChanged, dashboard_msg::Send,
                                 dashboard_msg::QuickAction, dashboard_msg::NewSession,
                                 dashboard_msg::OpenSession, dashboard_msg::SessionsLoaded,
                                 dashboard_msg::StatsLoaded, dashboard_msg::Tick>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, DashboardMessage>>>
    DashboardMessage(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};
static_assert(std::variant_size_v<DashboardMessage::Variant> == 8);

// The home command panel.
namespace command_msg {
struct PollTick {
    Instant at;
    template <class V>
    void fields(V& v) const {
        v(at);
    }
    static constexpr std::string_view kName = "PollTick";
};
struct SnapshotLoaded {
    SovereigntySnapshot snapshot;
    std::vector<LedgerEntry> activity;
    template <class V>
    void fields(V& v) const {
        v(snapshot);
        v(activity);
    }
    static constexpr std::string_view kName = "SnapshotLoaded";
};
struct Go {
    CommandTarget target;
    template <class V>
    void fields(V& v) const {
        v(target);
    }
    static constexpr std::string_view kName = "Go";
};
}  // namespace command_msg

struct CathedralCommandMessage {
    using Variant =
        std::variant<command_msg::PollTick, command_msg::SnapshotLoaded, command_msg::Go>;
    Variant v;
    template <class T,
              class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                       !std::is_same_v<std::decay_t<T>, CathedralCommandMessage>>>
    CathedralCommandMessage(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};
static_assert(std::variant_size_v<CathedralCommandMessage::Variant> == 3);

// The research screen. A progress item's bundle is boxed, so cloning deep-copies it.
namespace scriptorium_msg {
struct PromptChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "PromptChanged";
};
struct CommissionJob {
    static constexpr std::string_view kName = "CommissionJob";
};
struct RetryLast {
    static constexpr std::string_view kName = "RetryLast";
};
struct JobLaunched {
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "JobLaunched";
};
struct ProgressTick {
    JobProgress progress;
    template <class V>
    void fields(V& v) const {
        v(progress);
    }
    static constexpr std::string_view kName = "ProgressTick";
};
struct CancelActive {
    static constexpr std::string_view kName = "CancelActive";
};
struct JobCancelled {
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "JobCancelled";
};
struct SendBundleToCouncil {
    static constexpr std::string_view kName = "SendBundleToCouncil";
};
}  // namespace scriptorium_msg

struct ScriptoriumPanelMessage {
    using Variant =
        std::variant<scriptorium_msg::PromptChanged, scriptorium_msg::CommissionJob,
                     scriptorium_msg::RetryLast, scriptorium_msg::JobLaunched,
                     scriptorium_msg::ProgressTick, scriptorium_msg::CancelActive,
                     scriptorium_msg::JobCancelled, scriptorium_msg::SendBundleToCouncil>;
    Variant v;
    template <class T,
              class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                       !std::is_same_v<std::decay_t<T>, ScriptoriumPanelMessage>>>
    ScriptoriumPanelMessage(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};
static_assert(std::variant_size_v<ScriptoriumPanelMessage::Variant> == 8);

// The memory screen and its 3D map.
namespace zuveza_msg {
struct TabSelected {
    std::string tab;
    template <class V>
    void fields(V& v) const {
        v(tab);
    }
    static constexpr std::string_view kName = "TabSelected";
};
struct SearchQueryChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "SearchQueryChanged";
};
struct RunSearch {
    static constexpr std::string_view kName = "RunSearch";
};
struct ReviewRecent {
    static constexpr std::string_view kName = "ReviewRecent";
};
struct OpenHistory {
    std::string session_id;
    template <class V>
    void fields(V& v) const {
        v(session_id);
    }
    static constexpr std::string_view kName = "OpenHistory";
};
struct LoadGraph {
    static constexpr std::string_view kName = "LoadGraph";
};
struct IndexWorkspace {
    static constexpr std::string_view kName = "IndexWorkspace";
};
struct WorkspaceIndexed {
    TextResult<IndexCounts> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "WorkspaceIndexed";
};
struct Consolidate {
    static constexpr std::string_view kName = "Consolidate";
};
struct Consolidated {
    TextResult<ConsolidateStats> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "Consolidated";
};
struct ToggleGraph {
    bool on = false;
    template <class V>
    void fields(V& v) const {
        v(on);
    }
    static constexpr std::string_view kName = "ToggleGraph";
};
struct ToggleGraphSpin {
    float offset = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(offset);
    }
    static constexpr std::string_view kName = "ToggleGraphSpin";
};
struct RotateXChanged {
    float value = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(value);
    }
    static constexpr std::string_view kName = "RotateXChanged";
};
struct GraphDragged {
    float dx = 0.0f;
    float dy = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(dx);
        v(dy);
    }
    static constexpr std::string_view kName = "GraphDragged";
};
struct GraphZoomed {
    float delta = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(delta);
    }
    static constexpr std::string_view kName = "GraphZoomed";
};
struct NodeClicked {
    size_t index = 0;
    template <class V>
    void fields(V& v) const {
        v(index);
    }
    static constexpr std::string_view kName = "NodeClicked";
};
struct CoreClicked {
    static constexpr std::string_view kName = "CoreClicked";
};
struct ClearSelection {
    static constexpr std::string_view kName = "ClearSelection";
};
struct RotateYChanged {
    float value = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(value);
    }
    static constexpr std::string_view kName = "RotateYChanged";
};
struct ZoomChanged {
    float value = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(value);
    }
    static constexpr std::string_view kName = "ZoomChanged";
};
struct GraphLoaded {
    uint64_t load_number = 0;
    TextResult<ZuvezaGraph> result;
    std::optional<std::string> note;
    template <class V>
    void fields(V& v) const {
        v(load_number);
        v(result);
        v(note);
    }
    static constexpr std::string_view kName = "GraphLoaded";
};
struct NewMemory {
    static constexpr std::string_view kName = "NewMemory";
};
struct NewMemoryContentChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "NewMemoryContentChanged";
};
struct NewMemoryKindChanged {
    MemoryKind kind;
    template <class V>
    void fields(V& v) const {
        v(kind);
    }
    static constexpr std::string_view kName = "NewMemoryKindChanged";
};
struct SaveNewMemory {
    static constexpr std::string_view kName = "SaveNewMemory";
};
struct CancelNewMemory {
    static constexpr std::string_view kName = "CancelNewMemory";
};
struct EditMemory {
    std::string memory_id;
    template <class V>
    void fields(V& v) const {
        v(memory_id);
    }
    static constexpr std::string_view kName = "EditMemory";
};
struct EditMemoryContentChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "EditMemoryContentChanged";
};
struct EditMemoryKindChanged {
    MemoryKind kind;
    template <class V>
    void fields(V& v) const {
        v(kind);
    }
    static constexpr std::string_view kName = "EditMemoryKindChanged";
};
struct SaveMemory {
    static constexpr std::string_view kName = "SaveMemory";
};
struct CancelEditMemory {
    static constexpr std::string_view kName = "CancelEditMemory";
};
struct RequestDeleteMemory {
    std::string memory_id;
    template <class V>
    void fields(V& v) const {
        v(memory_id);
    }
    static constexpr std::string_view kName = "RequestDeleteMemory";
};
struct ConfirmDeleteMemory {
    std::string memory_id;
    template <class V>
    void fields(V& v) const {
        v(memory_id);
    }
    static constexpr std::string_view kName = "ConfirmDeleteMemory";
};
struct CancelDeleteMemory {
    static constexpr std::string_view kName = "CancelDeleteMemory";
};
}  // namespace zuveza_msg

struct ZuvezaPanelMessage {
    using Variant = std::variant<
        zuveza_msg::TabSelected, zuveza_msg::SearchQueryChanged, zuveza_msg::RunSearch,
        zuveza_msg::ReviewRecent, zuveza_msg::OpenHistory, zuveza_msg::LoadGraph,
        zuveza_msg::IndexWorkspace, zuveza_msg::WorkspaceIndexed, zuveza_msg::Consolidate,
        zuveza_msg::Consolidated, zuveza_msg::ToggleGraph, zuveza_msg::ToggleGraphSpin,
        zuveza_msg::RotateXChanged, zuveza_msg::GraphDragged, zuveza_msg::GraphZoomed,
        zuveza_msg::NodeClicked, zuveza_msg::CoreClicked, zuveza_msg::ClearSelection,
        zuveza_msg::RotateYChanged, zuveza_msg::ZoomChanged, zuveza_msg::GraphLoaded,
        zuveza_msg::NewMemory, zuveza_msg::NewMemoryContentChanged,
        zuveza_msg::NewMemoryKindChanged, zuveza_msg::SaveNewMemory, zuveza_msg::CancelNewMemory,
        zuveza_msg::EditMemory, zuveza_msg::EditMemoryContentChanged,
        zuveza_msg::EditMemoryKindChanged, zuveza_msg::SaveMemory, zuveza_msg::CancelEditMemory,
        zuveza_msg::RequestDeleteMemory, zuveza_msg::ConfirmDeleteMemory,
        zuveza_msg::CancelDeleteMemory>;
    Variant v;
    template <class T,
              class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                       !std::is_same_v<std::decay_t<T>, ZuvezaPanelMessage>>>
    ZuvezaPanelMessage(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};
static_assert(std::variant_size_v<ZuvezaPanelMessage::Variant> == 34);

// The settings panels: brains and keys, local models, the model catalog and the image lab.
namespace panels_msg {
struct Bootstrap {
    static constexpr std::string_view kName = "Bootstrap";
};
struct Refresh {
    Screen screen;
    template <class V>
    void fields(V& v) const {
        v(screen);
    }
    static constexpr std::string_view kName = "Refresh";
};
struct BrainEditOpen {
    BrainKind kind;
    template <class V>
    void fields(V& v) const {
        v(kind);
    }
    static constexpr std::string_view kName = "BrainEditOpen";
};
struct BrainFormName {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "BrainFormName";
};
struct BrainFormUrl {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "BrainFormUrl";
};
struct BrainFormModel {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "BrainFormModel";
};
struct BrainFormSecret {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(kRedacted);
    }
    static constexpr std::string_view kName = "BrainFormSecret";
};
struct BrainFormOauth {
    bool on = false;
    template <class V>
    void fields(V& v) const {
        v(on);
    }
    static constexpr std::string_view kName = "BrainFormOauth";
};
struct BrainFormCancel {
    static constexpr std::string_view kName = "BrainFormCancel";
};
struct BrainFormSave {
    static constexpr std::string_view kName = "BrainFormSave";
};
struct BrainDelete {
    int64_t row_id = 0;
    template <class V>
    void fields(V& v) const {
        v(row_id);
    }
    static constexpr std::string_view kName = "BrainDelete";
};
struct BrainClearKey {
    StaticText provider_id;
    template <class V>
    void fields(V& v) const {
        v(provider_id);
    }
    static constexpr std::string_view kName = "BrainClearKey";
};
struct BrainSyncModels {
    StaticText provider_id;
    template <class V>
    void fields(V& v) const {
        v(provider_id);
    }
    static constexpr std::string_view kName = "BrainSyncModels";
};
struct BrainModelsSynced {
    StaticText provider_id;
    TextResult<std::vector<std::string>> result;
    template <class V>
    void fields(V& v) const {
        v(provider_id);
        v(result);
    }
    static constexpr std::string_view kName = "BrainModelsSynced";
};
struct BrainModelPick {
    StaticText provider_id;
    std::string model_id;
    template <class V>
    void fields(V& v) const {
        v(provider_id);
        v(model_id);
    }
    static constexpr std::string_view kName = "BrainModelPick";
};
struct BrainTest {
    std::string brain_id;
    template <class V>
    void fields(V& v) const {
        v(brain_id);
    }
    static constexpr std::string_view kName = "BrainTest";
};
struct BrainTested {
    std::string brain_id;
    TextResult<uint64_t> result;
    template <class V>
    void fields(V& v) const {
        v(brain_id);
        v(result);
    }
    static constexpr std::string_view kName = "BrainTested";
};
struct ScanLocalModels {
    static constexpr std::string_view kName = "ScanLocalModels";
};
struct LocalModelsFound {
    std::vector<LocalModel> models;
    template <class V>
    void fields(V& v) const {
        v(models);
    }
    static constexpr std::string_view kName = "LocalModelsFound";
};
struct UseLocalModel {
    size_t index = 0;
    template <class V>
    void fields(V& v) const {
        v(index);
    }
    static constexpr std::string_view kName = "UseLocalModel";
};
struct ProbeHardware {
    static constexpr std::string_view kName = "ProbeHardware";
};
struct HardwareProbed {
    HardwareProfile profile;
    template <class V>
    void fields(V& v) const {
        v(profile);
    }
    static constexpr std::string_view kName = "HardwareProbed";
};
struct StorageProbed {
    std::optional<uint64_t> free_bytes;
    template <class V>
    void fields(V& v) const {
        v(free_bytes);
    }
    static constexpr std::string_view kName = "StorageProbed";
};
struct StoreSetGoal {
    std::optional<ModelGoal> goal;
    template <class V>
    void fields(V& v) const {
        v(goal);
    }
    static constexpr std::string_view kName = "StoreSetGoal";
};
struct StoreSelectQuantization {
    StaticText quantization;
    template <class V>
    void fields(V& v) const {
        v(quantization);
    }
    static constexpr std::string_view kName = "StoreSelectQuantization";
};
struct BrainsTabSelected {
    BrainsTab tab;
    template <class V>
    void fields(V& v) const {
        v(tab);
    }
    static constexpr std::string_view kName = "BrainsTabSelected";
};
struct DownloadLocalModel {
    StaticText catalog_id;
    template <class V>
    void fields(V& v) const {
        v(catalog_id);
    }
    static constexpr std::string_view kName = "DownloadLocalModel";
};
struct DownloadImageModel {
    StaticText catalog_id;
    template <class V>
    void fields(V& v) const {
        v(catalog_id);
    }
    static constexpr std::string_view kName = "DownloadImageModel";
};
struct ImageModelDownloaded {
    std::string id;
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(id);
        v(result);
    }
    static constexpr std::string_view kName = "ImageModelDownloaded";
};
struct ImagePromptChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "ImagePromptChanged";
};
struct UpscaleImage {
    static constexpr std::string_view kName = "UpscaleImage";
};
struct RefineImage {
    static constexpr std::string_view kName = "RefineImage";
};
struct DownloadUpscaler {
    StaticText catalog_id;
    template <class V>
    void fields(V& v) const {
        v(catalog_id);
    }
    static constexpr std::string_view kName = "DownloadUpscaler";
};
struct UpscalerDownloaded {
    std::string id;
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(id);
        v(result);
    }
    static constexpr std::string_view kName = "UpscalerDownloaded";
};
struct DownloadControlNet {
    StaticText catalog_id;
    template <class V>
    void fields(V& v) const {
        v(catalog_id);
    }
    static constexpr std::string_view kName = "DownloadControlNet";
};
struct ControlNetDownloaded {
    std::string id;
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(id);
        v(result);
    }
    static constexpr std::string_view kName = "ControlNetDownloaded";
};
struct UseAsGuide {
    static constexpr std::string_view kName = "UseAsGuide";
};
struct ClearGuide {
    static constexpr std::string_view kName = "ClearGuide";
};
struct OpenMaskEditor {
    static constexpr std::string_view kName = "OpenMaskEditor";
};
struct CloseMaskEditor {
    static constexpr std::string_view kName = "CloseMaskEditor";
};
struct MaskPressed {
    static constexpr std::string_view kName = "MaskPressed";
};
struct MaskMoved {
    Point point;
    template <class V>
    void fields(V& v) const {
        v(point);
    }
    static constexpr std::string_view kName = "MaskMoved";
};
struct MaskReleased {
    static constexpr std::string_view kName = "MaskReleased";
};
struct MaskUndo {
    static constexpr std::string_view kName = "MaskUndo";
};
struct MaskClear {
    static constexpr std::string_view kName = "MaskClear";
};
struct MaskBrushChanged {
    float size = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(size);
    }
    static constexpr std::string_view kName = "MaskBrushChanged";
};
struct InpaintImage {
    static constexpr std::string_view kName = "InpaintImage";
};
struct RunPipelinePreset {
    static constexpr std::string_view kName = "RunPipelinePreset";
};
struct DownloadStyleRef {
    StaticText catalog_id;
    template <class V>
    void fields(V& v) const {
        v(catalog_id);
    }
    static constexpr std::string_view kName = "DownloadStyleRef";
};
struct StyleRefDownloaded {
    std::string id;
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(id);
        v(result);
    }
    static constexpr std::string_view kName = "StyleRefDownloaded";
};
struct UseAsStyleRef {
    static constexpr std::string_view kName = "UseAsStyleRef";
};
struct ClearStyleRef {
    static constexpr std::string_view kName = "ClearStyleRef";
};
struct StyleRefStrengthChanged {
    float strength = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(strength);
    }
    static constexpr std::string_view kName = "StyleRefStrengthChanged";
};
struct DownloadLora {
    StaticText catalog_id;
    template <class V>
    void fields(V& v) const {
        v(catalog_id);
    }
    static constexpr std::string_view kName = "DownloadLora";
};
struct LoraDownloaded {
    std::string id;
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(id);
        v(result);
    }
    static constexpr std::string_view kName = "LoraDownloaded";
};
struct ToggleLora {
    StaticText lora_id;
    template <class V>
    void fields(V& v) const {
        v(lora_id);
    }
    static constexpr std::string_view kName = "ToggleLora";
};
struct LoraWeightChanged {
    StaticText lora_id;
    float weight = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(lora_id);
        v(weight);
    }
    static constexpr std::string_view kName = "LoraWeightChanged";
};
struct GenerateImage {
    static constexpr std::string_view kName = "GenerateImage";
};
struct GenerateVideo {
    static constexpr std::string_view kName = "GenerateVideo";
};
struct ImageGenerated {
    TextResult<ImageResult> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "ImageGenerated";
};
struct DownloadFinished {
    std::string id;
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(id);
        v(result);
    }
    static constexpr std::string_view kName = "DownloadFinished";
};
}  // namespace panels_msg

struct PanelsMessage {
    using Variant = std::variant<
        panels_msg::Bootstrap, panels_msg::Refresh, panels_msg::BrainEditOpen,
        panels_msg::BrainFormName, panels_msg::BrainFormUrl, panels_msg::BrainFormModel,
        panels_msg::BrainFormSecret, panels_msg::BrainFormOauth, panels_msg::BrainFormCancel,
        panels_msg::BrainFormSave, panels_msg::BrainDelete, panels_msg::BrainClearKey,
        panels_msg::BrainSyncModels, panels_msg::BrainModelsSynced, panels_msg::BrainModelPick,
        panels_msg::BrainTest, panels_msg::BrainTested, panels_msg::ScanLocalModels,
        panels_msg::LocalModelsFound, panels_msg::UseLocalModel, panels_msg::ProbeHardware,
        panels_msg::HardwareProbed, panels_msg::StorageProbed, panels_msg::StoreSetGoal,
        panels_msg::StoreSelectQuantization, panels_msg::BrainsTabSelected,
        panels_msg::DownloadLocalModel, panels_msg::DownloadImageModel,
        panels_msg::ImageModelDownloaded, panels_msg::ImagePromptChanged, panels_msg::UpscaleImage,
        panels_msg::RefineImage, panels_msg::DownloadUpscaler, panels_msg::UpscalerDownloaded,
        panels_msg::DownloadControlNet, panels_msg::ControlNetDownloaded, panels_msg::UseAsGuide,
        panels_msg::ClearGuide, panels_msg::OpenMaskEditor, panels_msg::CloseMaskEditor,
        panels_msg::MaskPressed, panels_msg::MaskMoved, panels_msg::MaskReleased,
        panels_msg::MaskUndo, panels_msg::MaskClear, panels_msg::MaskBrushChanged,
        panels_msg::InpaintImage, panels_msg::RunPipelinePreset, panels_msg::DownloadStyleRef,
        panels_msg::StyleRefDownloaded, panels_msg::UseAsStyleRef, panels_msg::ClearStyleRef,
        panels_msg::StyleRefStrengthChanged, panels_msg::DownloadLora, panels_msg::LoraDownloaded,
        panels_msg::ToggleLora, panels_msg::LoraWeightChanged, panels_msg::GenerateImage,
        panels_msg::GenerateVideo, panels_msg::ImageGenerated, panels_msg::DownloadFinished>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, PanelsMessage>>>
    PanelsMessage(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};
static_assert(std::variant_size_v<PanelsMessage::Variant> == 61);

}  // namespace tarnvik::ui::state
