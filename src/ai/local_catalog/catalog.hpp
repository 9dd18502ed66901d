#pragma once
// The constant catalog of local GGUF chat models: the rows, their grouping into families
// and repositories for display, and the companion files a repository needs beside its model.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::ai::local_catalog {

enum class ModelTag : uint8_t {
    Chat = 0,
    Code = 1,
    Reasoning = 2,
    Multilingual = 3,
    Light = 4,
    Exotic = 5,
    Uncensored = 6,
    Vision = 7,
    Image = 8,
};

// A goal of the catalog view: a tag value (0 to 8) or 9 for all.
using CatalogGoal = uint8_t;
inline constexpr CatalogGoal kGoalAll = 9;

enum class QuantKind : uint8_t { Q4_K_M = 0, Q5_K_M = 1, IQ2 = 2, IQ1 = 3, Ternary = 4, MXFP4 = 5 };

std::string_view quant_label(QuantKind kind);
// Lightest encoding first, within one repository.
int quant_size_rank(QuantKind kind);
// The fit's preference, lower is better.
int quant_preference_rank(QuantKind kind);

struct LocalModelEntry {
    std::string_view id;
    std::string_view family;
    std::string_view licence;
    std::string_view hf_repo;
    std::string_view file;  // a sharded model names its first shard
    std::string_view description;
    std::span<const ModelTag> tags;  // the first one is primary
    std::string_view note;           // empty when the row has none
    float params_b = 0;
    float size_gb = 0;
    QuantKind quant = QuantKind::Q4_K_M;

    bool has_note() const { return !note.empty(); }
    bool has_tag(CatalogGoal goal) const;
    bool primary_tag_is(CatalogGoal goal) const;
};

// The 43 rows in their fixed order.
std::span<const LocalModelEntry> local_models();
const LocalModelEntry* local_model_by_id(std::string_view id);

struct CatalogRepo {
    std::string_view repo;
    std::string_view family;  // of the row that opened it
    float params_b = 0;
    std::vector<const LocalModelEntry*> entries;
};

struct CatalogFamily {
    std::string_view name;
    std::vector<CatalogRepo> repos;
};

// Families in first-seen order, repositories by size, rows lightest first; with a goal
// other than 9 only repositories holding a row with that tag.
std::vector<CatalogFamily> group_catalog_by_family(CatalogGoal goal);

// ["mmproj-F16.gguf"] for the vision repositories that need a projector, else empty.
std::vector<std::string> mmproj_for_repo(std::string_view repo);

// The repositories whose models are usable only with their projector.
bool repo_needs_projector(std::string_view repo);

}  // namespace tarnvik::ai::local_catalog
