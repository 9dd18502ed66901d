#pragma once
// Model files whose exact names are not fixed (the parts of a video model: its diffusion
// model, VAE, connectors, text encoder) are found by keywords that the file name must
// carry. Projector files ("mmproj") are never candidates: they carry the same family words
// as the model beside them.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::ai::model_lookup {

// (lower-cased file name, full path).
using ModelFileCandidate = std::pair<std::string, std::filesystem::path>;

// Walks one open folder listing and yields each regular file (links followed) whose
// lower-cased name holds no "mmproj" and every keyword as a plain, case-sensitive
// substring (so keywords are given in lower case; none accepts every file). Entries come
// in the file system's order. A listing that fails to advance ends the walk.
class ModelFileMatches {
  public:
    ModelFileMatches(std::filesystem::directory_iterator listing, std::filesystem::path folder,
                     std::vector<std::string> keywords);

    // The next candidate; none once the listing is exhausted, and none ever after.
    std::optional<ModelFileCandidate> next();

  private:
    std::filesystem::directory_iterator it_;
    std::filesystem::path folder_;
    std::vector<std::string> keywords_;
    bool done_ = false;
};

ModelFileMatches model_file_matches_keywords(std::filesystem::directory_iterator listing,
                                             std::filesystem::path folder,
                                             std::vector<std::string> keywords);

// The candidate of `folder` that comes first by lower-cased name (byte order, ties in
// listing order), or none: no candidate, or the folder cannot be listed.
std::optional<std::filesystem::path> find_model_file_by_keywords(
    const std::filesystem::path& folder, std::span<const std::string> keywords);

}  // namespace tarnvik::ai::model_lookup
