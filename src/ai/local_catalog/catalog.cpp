/*
 * Provides lookups, labels and ranks for the catalog rows and arranges the flat table into
 * families and repositories for display. Grouping gathers every row first, then filters by goal,
 * then sorts, so the families keep their table order whichever goal is chosen. Lookups and groups
 * hand out pointers into the table behind local_models() instead of copies, which lets callers
 * compare rows by address.
 */
#include "ai/local_catalog/catalog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tarnvik::ai::local_catalog {
namespace {

// Matched as exact strings, case included. Both the projector test and the companion list read
// this table, so the two can't disagree.
constexpr std::array<std::string_view, 4> kProjectorRepos = {
    "unsloth/Qwen3.5-4B-GGUF",
    "unsloth/gemma-3-4b-it-GGUF",
    "unsloth/gemma-4-E4B-it-GGUF",
    "unsloth/Kimi-K2.7-Code-GGUF",
};

// Families shown as one even though their rows name them apart.
std::string_view group_name(std::string_view family) {
    // Only the group's name is merged; each CatalogRepo keeps its row's own family, which the sort
    // uses to break ties.
    if (family == "Phi-4" || family == "Phi-4-mini") return "Phi 4";
    if (family == "Gemma 4 E4B" || family == "Gemma 4 12B") return "Gemma 4";
    return family;
}

// The IEEE total order of two floats (NaN last among positives).
bool total_less(float a, float b) {
    auto key = [](float f) {
        int32_t bits = 0;
        static_assert(sizeof bits == sizeof f);
        std::memcpy(&bits, &f, sizeof f);
        // For a negative float the shifted sign gives the mask 0x7FFFFFFF, which reverses the
        // order of the magnitudes; for a positive one the mask is 0. So -2.0 becomes 0xBFFFFFFF
        // and -1.0 becomes 0xC07FFFFF, which compare correctly as signed integers.
        return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
    };
    return key(a) < key(b);
}

}  // namespace

std::string_view quant_label(QuantKind kind) {
    switch (kind) {
        case QuantKind::Q4_K_M:
            return "Q4_K_M";
        case QuantKind::Q5_K_M:
            return "Q5_K_M";
        case QuantKind::IQ2:
            return "IQ2";
        case QuantKind::IQ1:
            return "IQ1";
        case QuantKind::Ternary:
            return "TERNÁRIO 1.58-bit";
        case QuantKind::MXFP4:
            return "MXFP4";
    }
    return "";
}

// Ternary and MXFP4 tie with IQ2; the stable sort in group_catalog_by_family leaves tied rows in
// table order.
int quant_size_rank(QuantKind kind) {
    switch (kind) {
        case QuantKind::Q4_K_M:
            return 2;
        case QuantKind::Q5_K_M:
            return 3;
        case QuantKind::IQ2:
            return 1;
        case QuantKind::IQ1:
            return 0;
        case QuantKind::Ternary:
        case QuantKind::MXFP4:
            return 1;
    }
    return 0;
}

// Q4_K_M ranks ahead of the larger Q5_K_M, so the bigger file doesn't win just because it fits.
// Ties are settled by file size in best_in_family.
int quant_preference_rank(QuantKind kind) {
    switch (kind) {
        case QuantKind::Q4_K_M:
            return 0;
        case QuantKind::Q5_K_M:
            return 1;
        case QuantKind::IQ2:
            return 2;
        case QuantKind::IQ1:
            return 3;
        case QuantKind::Ternary:
        case QuantKind::MXFP4:
            return 1;
    }
    return 0;
}

bool LocalModelEntry::has_tag(CatalogGoal goal) const {
    // Goals share the numbering of ModelTag. kGoalAll equals no tag and gives false here, so
    // callers must treat "all" separately.
    return std::any_of(tags.begin(), tags.end(),
                       [goal](ModelTag t) { return static_cast<CatalogGoal>(t) == goal; });
}

bool LocalModelEntry::primary_tag_is(CatalogGoal goal) const {
    return !tags.empty() && static_cast<CatalogGoal>(tags.front()) == goal;
}

const LocalModelEntry* local_model_by_id(std::string_view id) {
    for (const auto& row : local_models()) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

std::vector<CatalogFamily> group_catalog_by_family(CatalogGoal goal) {
    std::vector<CatalogFamily> families;
    for (const auto& row : local_models()) {
        auto name = group_name(row.family);
        auto fam = std::find_if(families.begin(), families.end(),
                                [&](const CatalogFamily& f) { return f.name == name; });
        if (fam == families.end()) {
            families.push_back(CatalogFamily{name, {}});
            // push_back may move the vector's storage, so the iterator is taken afresh.
            fam = std::prev(families.end());
        }
        auto repo = std::find_if(fam->repos.begin(), fam->repos.end(),
                                 [&](const CatalogRepo& r) { return r.repo == row.hf_repo; });
        if (repo == fam->repos.end()) {
            // The size and family used for sorting come from the repository's first row in table
            // order.
            fam->repos.push_back(CatalogRepo{row.hf_repo, row.family, row.params_b, {&row}});
        } else {
            repo->entries.push_back(&row);
        }
    }
    for (auto& fam : families) {
        if (goal != kGoalAll) {
            // Whole repositories are kept or dropped: one tagged row keeps its untagged siblings
            // too.
            std::erase_if(fam.repos, [goal](const CatalogRepo& r) {
                return std::none_of(r.entries.begin(), r.entries.end(),
                                    [goal](const LocalModelEntry* e) { return e->has_tag(goal); });
            });
        }
        std::stable_sort(fam.repos.begin(), fam.repos.end(),
                         [](const CatalogRepo& a, const CatalogRepo& b) {
                             // Testing both directions leaves the family name to decide equal
                             // sizes. A plain < would break the ordering stable_sort requires if a
                             // size were NaN.
                             if (total_less(a.params_b, b.params_b)) return true;
                             if (total_less(b.params_b, a.params_b)) return false;
                             return a.family < b.family;
                         });
        for (auto& repo : fam.repos) {
            std::stable_sort(repo.entries.begin(), repo.entries.end(),
                             [](const LocalModelEntry* a, const LocalModelEntry* b) {
                                 return quant_size_rank(a->quant) < quant_size_rank(b->quant);
                             });
        }
    }
    std::erase_if(families, [](const CatalogFamily& f) { return f.repos.empty(); });
    return families;
}

bool repo_needs_projector(std::string_view repo) {
    return std::find(kProjectorRepos.begin(), kProjectorRepos.end(), repo) != kProjectorRepos.end();
}

std::vector<std::string> mmproj_for_repo(std::string_view repo) {
    if (repo_needs_projector(repo)) return {"mmproj-F16.gguf"};
    return {};
}

}  // namespace tarnvik::ai::local_catalog
