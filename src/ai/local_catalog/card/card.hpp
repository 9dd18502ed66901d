#pragma once
// What a model card of the catalog says: its title, quantisation chips and tooltips, the
// recommendation and disk lines, and its action (use, progress, retry or download), with the
// palette entry of each text. Pure: the view draws what this decides.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/download/registry.hpp"
#include "ai/local_catalog/catalog.hpp"
#include "ai/local_catalog/fit.hpp"
#include "ai/local_catalog/scan/scan.hpp"
#include "ai/vram/vram.hpp"

namespace tarnvik::ai::local_catalog::card {

enum class Lang : uint8_t { Pt = 0, En = 1, Zh = 2 };

// Palette entries the card uses.
inline constexpr int kPrimary = 8, kSecondary = 9, kMuted = 10, kAccent = 14, kOnAccent = 16,
                     kInfo = 17, kDanger = 18, kWarning = 19;

struct Line {
    std::string text;
    int colour = kMuted;
};

std::string fit_label(ModelFit fit, Lang lang);
int fit_colour(ModelFit fit);
std::string quant_description(QuantKind kind, Lang lang);

// The position of the first scanned GGUF row that is this entry's file (whole trailing
// components, or the same file name); a vision repository also needs its projector beside.
std::optional<size_t> catalog_entry_present(const LocalModelEntry& entry,
                                            std::span<const scan::LocalModel> local_models);

struct CardInputs {
    std::optional<uint64_t> free_disk_bytes;
    bool disk_probe_started = false;
    const download::ProgressMap* downloads = nullptr;
    std::span<const scan::LocalModel> local_models;
    std::optional<vram::HardwareProfile> hardware;
};

struct Chip {
    std::string id;
    std::string label;    // "★✓ Q4_K_M"
    std::string tooltip;  // "3.4 GB · … · CABE"
    int colour = kSecondary;
    enum class Style : uint8_t { Accent, AccentOutline, InfoOutline } style = Style::InfoOutline;
};

struct Action {
    enum class Kind : uint8_t { Use, Progress, Retry, Download } kind = Kind::Download;
    std::string label;                 // button or progress text
    bool enabled = false;              // emits its message when pressed
    std::optional<size_t> use_index;   // Use: the scanned row
    std::optional<std::string> badge;  // Use: "SHA-256 REMOTO OK" / "SHA-256 REGISTRADO"
    std::optional<std::string> error;  // Retry: the download's own failure text
};

struct CardTexts {
    std::string title;              // "Qwen3 · 8B"
    std::optional<Line> fit_badge;  // with a known hardware profile
    std::string quant_heading;      // "QUANTIZAÇÃO"
    std::vector<Chip> chips;
    std::string description;
    std::string summary;  // "5.0 GB · … · Apache-2.0"
    std::optional<Line> recommendation;
    std::optional<Line> note;  // "⚠ …"
    std::optional<Line> disk;  // only when the entry is not present
    bool insufficient_space = false;
    Action action;
};

// `shown` is the chosen variant; `variants` the model's entries in view order.
CardTexts model_card_texts(const LocalModelEntry& shown,
                           std::span<const LocalModelEntry* const> variants,
                           const LocalModelEntry* recommended, const CardInputs& inputs, Lang lang);

// The progress box text of an unfinished registry entry.
std::string progress_text(const download::DownloadProgress& p, Lang lang);

}  // namespace tarnvik::ai::local_catalog::card
