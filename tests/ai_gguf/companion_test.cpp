// The projector search beside a model file, the model id check, and the shared shard and
// companion-folder rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/gguf/companion.hpp"
#include "ai/local_catalog/paths/paths.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::gguf {
namespace {

namespace paths = tarnvik::ai::local_catalog::paths;
using tarnvik::testing::write_file;

class CompanionSearch : public tarnvik::testing::TempDirTest {
  protected:
    std::filesystem::path touch(const std::filesystem::path& p) {
        write_file(p, "GGUF");
        return p;
    }
};

TEST_F(CompanionSearch, CompanionFolderWinsWithoutNameTest) {
    auto model = touch(tmp / "m" / "model-Q4_K_M.gguf");
    touch(tmp / "m" / ".model-Q4_K_M.gguf.companions" / "mmproj-BF16.gguf");
    touch(tmp / "m" / ".model-Q4_K_M.gguf.companions" / "mmproj-F16.gguf");
    touch(tmp / "m" / "mmproj-model-f16.gguf");
    EXPECT_EQ(find_companion_mmproj(model),
              tmp / "m" / ".model-Q4_K_M.gguf.companions" / "mmproj-F16.gguf");
}

TEST_F(CompanionSearch, NameMatchInTheModelFolderAndAbove) {
    auto model = touch(tmp / "g" / "gemma-3-4b-it-Q4_K_M.gguf");
    touch(tmp / "g" / "mmproj-gemma-3-4b-it-f16.gguf");
    touch(tmp / "g" / "mmproj-llava-f16.gguf");
    EXPECT_EQ(find_companion_mmproj(model), tmp / "g" / "mmproj-gemma-3-4b-it-f16.gguf");

    auto qwen = touch(tmp / "up" / "sub" / "Qwen2.5-VL-7B-Instruct-Q4_K_M.gguf");
    touch(tmp / "up" / "mmproj-Qwen2.5-VL-7B-Instruct-f16.gguf");
    EXPECT_EQ(find_companion_mmproj(qwen), tmp / "up" / "mmproj-Qwen2.5-VL-7B-Instruct-f16.gguf");
}

TEST_F(CompanionSearch, LoneModelFallback) {
    auto model = touch(tmp / "a" / "model-Q4_K_M.gguf");
    touch(tmp / "a" / "mmproj-F16.gguf");
    EXPECT_EQ(find_companion_mmproj(model), tmp / "a" / "mmproj-F16.gguf");
    // A second model: the folder no longer holds this model alone.
    touch(tmp / "a" / "other-Q8_0.gguf");
    EXPECT_FALSE(find_companion_mmproj(model));

    // Shards of one set count as one model.
    auto big = touch(tmp / "s" / "big-00001-of-00003.gguf");
    touch(tmp / "s" / "big-00002-of-00003.gguf");
    touch(tmp / "s" / "big-00003-of-00003.gguf");
    touch(tmp / "s" / "mmproj-f16.gguf");
    EXPECT_EQ(find_companion_mmproj(big), tmp / "s" / "mmproj-f16.gguf");

    // Above the model's folder only a name match counts.
    auto deep = touch(tmp / "top" / "inner" / "solo.gguf");
    touch(tmp / "top" / "mmproj-F16.gguf");
    EXPECT_FALSE(find_companion_mmproj(deep));
}

TEST_F(CompanionSearch, LinksAndNames) {
    auto model = touch(tmp / "l" / "model.gguf");
    auto real = touch(tmp / "store" / "projector-file.gguf");
    std::filesystem::create_symlink(real, tmp / "l" / "mmproj-model.gguf");
    EXPECT_EQ(find_companion_mmproj(model), tmp / "l" / "mmproj-model.gguf");
    EXPECT_FALSE(find_companion_mmproj("model.gguf"));  // bare name: nothing to list
    EXPECT_FALSE(find_companion_mmproj(tmp / "nowhere" / "model.gguf"));
}

TEST(ModelIds, Sanitize) {
    EXPECT_FALSE(sanitize_model_id(""));
    EXPECT_FALSE(sanitize_model_id(std::string(257, 'a')));
    EXPECT_TRUE(sanitize_model_id(std::string(256, 'a')));
    EXPECT_FALSE(sanitize_model_id("a\tb"));
    EXPECT_FALSE(sanitize_model_id("a\nb"));
    EXPECT_FALSE(
        sanitize_model_id("a\xC2\x85"
                          "b"));
    EXPECT_FALSE(sanitize_model_id("a\x7F"));
    EXPECT_EQ(sanitize_model_id("modelo-ção"), "modelo-ção");
}

TEST(ShardNames, ParseAndExpand) {
    auto set = paths::gguf_shard_set("UD-IQ1_S/GLM-5.2-UD-IQ1_S-00001-of-00006.gguf");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->first, 1u);
    ASSERT_EQ(set->second.size(), 6u);
    EXPECT_EQ(set->second.back(), "UD-IQ1_S/GLM-5.2-UD-IQ1_S-00006-of-00006.gguf");

    auto two = paths::parse_gguf_shard_name("best-of-breed-00002-of-00003.gguf");
    ASSERT_TRUE(two && two->ok());
    EXPECT_EQ(two->value().stem, "best-of-breed");
    EXPECT_EQ(two->value().index, 2u);

    auto m = paths::parse_gguf_shard_name("m-1-of-12.GGUF");
    ASSERT_TRUE(m && m->ok());
    EXPECT_EQ(m->value().index_width, 1u);
    EXPECT_EQ(m->value().total_width, 2u);
    EXPECT_EQ(paths::shard_file_name(m->value(), 10), "m-10-of-12.GGUF");

    struct Err {
        const char* name;
        const char* text;
    } errors[] = {{"m-00001-of-00001.gguf", "sequência GGUF inválida: shard 1 de 1"},
                  {"m-0-of-3.gguf", "sequência GGUF inválida: shard 0 de 3"},
                  {"m--of-3.gguf", "índice de shard GGUF inválido"},
                  {"m-1-of-.gguf", "total de shards GGUF inválido"}};
    for (const auto& e : errors) {
        auto r = paths::parse_gguf_shard_name(e.name);
        ASSERT_TRUE(r) << e.name;
        ASSERT_FALSE(r->ok()) << e.name;
        EXPECT_EQ(r->error(), e.text);
        EXPECT_FALSE(paths::gguf_shard_set(e.name));
    }
    for (const char* plain : {"m-x1-of-3.gguf", "m-00001-of-0003a.gguf", "-00001-of-00003.gguf",
                              "model.gguf", "m-1-of-3.bin"}) {
        EXPECT_FALSE(paths::parse_gguf_shard_name(plain)) << plain;
    }
}

TEST(CompanionFolder, Path) {
    EXPECT_EQ(paths::companions_list_path("UD-IQ1_M/K-00001-of-00008.gguf"),
              std::filesystem::path("UD-IQ1_M/.K-00001-of-00008.gguf.companions"));
    EXPECT_EQ(paths::companions_list_path("model.gguf"),
              std::filesystem::path(".model.gguf.companions"));
    EXPECT_FALSE(paths::companions_list_path("/"));
    EXPECT_FALSE(paths::companions_list_path("dir/.."));
    EXPECT_FALSE(paths::companions_list_path("dir/x\xFF.gguf"));
}

}  // namespace
}  // namespace tarnvik::ai::gguf
