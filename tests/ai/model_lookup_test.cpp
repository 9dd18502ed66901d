// Model files found by the keywords in their names, on a real folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai/model_lookup/model_lookup.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik::ai::model_lookup;
using tarnvik::testing::TempDirTest;
using tarnvik::testing::write_file;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Drains the lazy search into a vector. A directory iterator returns entries in no defined order,
// so the result is sorted to make comparisons by position possible.
std::vector<ModelFileCandidate> all_matches(const fs::path& folder, Strings keywords) {
    auto matches =
        model_file_matches_keywords(fs::directory_iterator(folder), folder, std::move(keywords));
    std::vector<ModelFileCandidate> out;
    while (auto c = matches.next()) out.push_back(std::move(*c));
    // Exhausted for good.
    EXPECT_FALSE(matches.next().has_value());
    // Asked twice after the end, so a search that started over or read past its end would show up
    // here.
    EXPECT_FALSE(matches.next().has_value());
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the first half of each candidate, the lower-cased name; the second half is the path with
// its original spelling.
Strings names_of(const std::vector<ModelFileCandidate>& candidates) {
    Strings out;
    for (const auto& c : candidates) out.push_back(c.first);
    return out;
}

class ModelLookup : public TempDirTest {
  protected:
    fs::path dir() const { return tmp.path(); }
};

}  // namespace

TEST_F(ModelLookup, KeywordsProjectorsDirectoriesAndLinks) {
    write_file(dir() / "LTX-Video-VAE.safetensors", "v");
    // Contains both keywords, but "mmproj" in the name marks it as a projector and excludes it.
    write_file(dir() / "ltx-vae-mmproj.gguf", "p");
    // Lacks "vae": a file has to contain all keywords, not just one of them.
    write_file(dir() / "ltx-video-2b.safetensors", "m");
    write_file(dir() / "flux-vae.safetensors", "f");
    fs::create_directory(dir() / "ltx-vae");
    write_file(dir() / "elsewhere" / "target.bin", "t");
    // A link to a regular file counts and is matched by the link's own name, since "target.bin"
    // contains neither keyword. The broken link and the link to a folder below are skipped.
    fs::create_symlink(dir() / "elsewhere" / "target.bin", dir() / "ltx-vae-link.bin");
    fs::create_symlink(dir() / "missing.bin", dir() / "ltx-vae-broken.bin");
    fs::create_symlink(dir() / "ltx-vae", dir() / "ltx-vae-dirlink");

    auto found = all_matches(dir(), {"ltx", "vae"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (ModelFileCandidate{"ltx-vae-link.bin", dir() / "ltx-vae-link.bin"}));
    // The name is lower-cased for matching, while the path keeps its capitals so that the file can
    // still be opened.
    EXPECT_EQ(found[1], (ModelFileCandidate{"ltx-video-vae.safetensors",
                                            dir() / "LTX-Video-VAE.safetensors"}));

    // Keywords are case-sensitive substrings of the lower-cased name.
    EXPECT_TRUE(all_matches(dir(), {"LTX"}).empty());
    // No keywords: every regular file except projectors.
    EXPECT_EQ(names_of(all_matches(dir(), {})),
              (Strings{"flux-vae.safetensors", "ltx-vae-link.bin", "ltx-video-2b.safetensors",
                       "ltx-video-vae.safetensors"}));
}

TEST_F(ModelLookup, NamesAreLowerCasedAsUnicodeWithBadBytesReplaced) {
    write_file(dir() / "GEMMA-ÉNCODER.gguf", "g");
    // \xFF cannot occur in UTF-8. In the lowered name it becomes EF BF BD, the encoding of U+FFFD,
    // and the file is still found.
    write_file(dir() / std::string("gemma-\xFF-x.gguf"), "b");
    auto found = all_matches(dir(), {"gemma"});
    EXPECT_EQ(names_of(found), (Strings{"gemma-éncoder.gguf", "gemma-\xEF\xBF\xBD-x.gguf"}));
    EXPECT_EQ(all_matches(dir(), {"éncoder"}).size(), 1u);
}

TEST_F(ModelLookup, FindTakesTheFirstByLowerCasedName) {
    write_file(dir() / "gemma-3-12b-text-encoder-Q8.gguf", "a");
    write_file(dir() / "Gemma-3-12B-text-encoder-F16.gguf", "b");
    write_file(dir() / "mmproj-gemma-3-12b-text-encoder.gguf", "c");
    const Strings keywords{"gemma", "text-encoder"};
    // The lowered names differ first at "f16" and "q8", and f sorts before q, so the F16 file wins
    // whatever order the folder lists them in.
    EXPECT_EQ(find_model_file_by_keywords(dir(), keywords),
              dir() / "Gemma-3-12B-text-encoder-F16.gguf");
    EXPECT_EQ(find_model_file_by_keywords(dir(), Strings{"nothing"}), std::nullopt);
    // A folder that does not exist gives an empty result instead of an exception.
    EXPECT_EQ(find_model_file_by_keywords(dir() / "absent", keywords), std::nullopt);
    EXPECT_EQ(find_model_file_by_keywords(dir() / "gemma-3-12b-text-encoder-Q8.gguf", keywords),
              std::nullopt);  // a file, not a folder
}
