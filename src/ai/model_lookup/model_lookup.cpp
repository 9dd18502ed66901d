/*
 * Picks a model file out of a folder by words in its name. find_model_file_by_keywords opens the
 * listing, drains a ModelFileMatches walker into a list and returns the path whose lower-cased
 * name sorts first. The walker is single-pass: it owns the directory iterator and moves it forward
 * as it looks for candidates, so a second search needs a fresh listing.
 */
#include "ai/model_lookup/model_lookup.hpp"

#include <algorithm>
#include <system_error>

#include "ai/endpoint/text.hpp"

namespace tarnvik::ai::model_lookup {

namespace fs = std::filesystem;

ModelFileMatches::ModelFileMatches(fs::directory_iterator listing, fs::path folder,
                                   std::vector<std::string> keywords)
    : it_(std::move(listing)), folder_(std::move(folder)), keywords_(std::move(keywords)) {}

std::optional<ModelFileCandidate> ModelFileMatches::next() {
    while (!done_ && it_ != fs::directory_iterator()) {
        // The path is copied before the iterator moves, since the increment replaces the entry it
        // points to. Moving ahead of the tests below lets each continue go on to the next entry.
        const fs::path path = folder_ / it_->path().filename();
        std::error_code ec;
        it_.increment(ec);
        if (ec) done_ = true;  // the listing cannot go on; what was read still counts

        std::error_code type_ec;
        if (!fs::is_regular_file(path, type_ec)) continue;  // follows links
        // Ill-formed UTF-8 in the name becomes U+FFFD.
        std::string name = endpoint::unicode_lower(path.filename().native());
        if (name.find("mmproj") != std::string::npos) continue;
        const bool all = std::all_of(keywords_.begin(), keywords_.end(), [&](const auto& k) {
            return name.find(k) != std::string::npos;
        });
        if (!all) continue;
        return ModelFileCandidate{std::move(name), path};
    }
    done_ = true;
    return std::nullopt;
}

ModelFileMatches model_file_matches_keywords(fs::directory_iterator listing, fs::path folder,
                                             std::vector<std::string> keywords) {
    return ModelFileMatches(std::move(listing), std::move(folder), std::move(keywords));
}

std::optional<fs::path> find_model_file_by_keywords(const fs::path& folder,
                                                    std::span<const std::string> keywords) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return std::nullopt;
    auto matches = model_file_matches_keywords(
        std::move(listing), folder, std::vector<std::string>(keywords.begin(), keywords.end()));
    std::vector<ModelFileCandidate> candidates;
    while (auto c = matches.next()) candidates.push_back(std::move(*c));
    if (candidates.empty()) return std::nullopt;
    // Names that differ only in letter case, such as Model.gguf and model.gguf, fold to the same
    // key; the stable sort then keeps the one listed first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::move(candidates.front().second);
}

}  // namespace tarnvik::ai::model_lookup
