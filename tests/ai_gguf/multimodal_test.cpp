// Image input through a real (tiny, random) vision projector.
#include <gtest/gtest.h>

#include <mtmd-helper.h>
#include <mtmd.h>

#include "ai/gguf/loader.hpp"
#include "ai/gguf/multimodal.hpp"
#include "ai/gguf/planner.hpp"
#include "ai/gguf/prefix_cache.hpp"
#include "runtime_support.hpp"

namespace tarnvik::ai::gguf::test {
namespace {

using tarnvik::testing::GgufFixture;
using tarnvik::testing::GgufProjectorFixture;

// Fixture that writes a tiny text model and its projector into the temp dir. The projector sits in
// a hidden companions folder next to the model, so tests that set no TARNVIK_GGUF_MMPROJ depend on
// the runtime finding it there by itself.
class MultimodalTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        model_ = tmp / "vision" / "tiny-vl.gguf";
        // A fatal failure in SetUp keeps the test body from running, so a test never starts
        // without its model file.
        ASSERT_TRUE(tarnvik::testing::write_gguf_fixture(model_, GgufFixture{}));
        // Where the downloader keeps a model's projector.
        projector_ = tmp / "vision" / ".tiny-vl.gguf.companions" / "mmproj-F16.gguf";
        ASSERT_TRUE(tarnvik::testing::write_gguf_projector(projector_, GgufProjectorFixture{}));
        env.set("TARNVIK_GGUF_MODEL", model_.string());
        // This value wins over the limit of 512 that generate() passes by default, which keeps
        // each run to four tokens at most.
        env.set("TARNVIK_GGUF_MAX_TOKENS", "4");
        env.set("TARNVIK_GGUF_TEMPERATURE", "0");
    }
    ChatRequest image_request(std::string bytes) {
        ChatRequest r = long_request("what is in the picture?");
        // The bytes are moved into one shared, constant string, so copies of the request share the
        // image data instead of duplicating it.
        r.image = CompletionImage{"p.bmp", std::make_shared<const std::string>(std::move(bytes))};
        return r;
    }
    // Gives a placeholder when the run did not fail, so an unexpected success shows up as a plain
    // text mismatch in the caller's EXPECT_EQ.
    std::string error_of(const Collected& c) {
        auto* e = std::get_if<outcome::Error>(&c.result);
        return e ? e->text : std::string("(no error)");
    }
    RuntimeEnv env;
    std::filesystem::path model_, projector_;
};

TEST_F(MultimodalTest, AnswersAboutAnImage) {
    auto c = generate(model_, image_request(tarnvik::testing::bmp_image(32, 32)));
    const auto& f = finished(c);
    EXPECT_TRUE(f.completed);
    // plan() is null when no ContextPlanned event arrived, so this check has to come before the
    // pointer is used.
    ASSERT_NE(c.plan(), nullptr);
    // The image's tokens count in the plan: more than the text alone.
    auto text_only = generate(model_, long_request("what is in the picture?"));
    EXPECT_GT(c.plan()->prompt_tokens, finished(text_only).plan.prompt_tokens);
    EXPECT_EQ(f.metrics.prefix_cache_tokens, 0u);
    EXPECT_GT(c.count_tokens(), 0u);
}

// An image turn between two text turns neither uses nor changes the prefix cache.
TEST_F(MultimodalTest, ImageTurnLeavesThePrefixCacheAlone) {
    finished(generate(model_, long_request("first")));
    // The cache info is read without naming a model or a run: it is state that outlives each
    // generate() call, which is why it can be compared across them.
    auto before = prefix_cache_info();
    ASSERT_TRUE(before.present);
    finished(generate(model_, image_request(tarnvik::testing::bmp_image(40, 40))));
    auto after = prefix_cache_info();
    EXPECT_TRUE(after.present);
    EXPECT_EQ(after.prompt_tokens, before.prompt_tokens);
    EXPECT_EQ(after.state_bytes, before.state_bytes);
    // Equal sizes alone would not show that the entry still works. Repeating the first request
    // must reuse some of its tokens.
    EXPECT_GT(finished(generate(model_, long_request("first"))).metrics.prefix_cache_tokens, 0u);
}

TEST_F(MultimodalTest, ImageErrors) {
    EXPECT_EQ(error_of(generate(model_, image_request("not an image at all"))),
              "imagem inválida: Bitmap creation returned null");
    // Empty input ends in the same decoding error as unreadable bytes. It is not treated as a
    // request without an image.
    EXPECT_EQ(error_of(generate(model_, image_request(""))),
              "imagem inválida: Bitmap creation returned null");
    // A projector made for another text model's width does not load with this one.
    GgufProjectorFixture wide;
    // Only the width differs from the default fixture, so the file is well formed and the failure
    // comes from pairing it with this text model.
    wide.text_embd = 128;
    auto other = tmp / "other" / "mmproj-wide.gguf";
    ASSERT_TRUE(tarnvik::testing::write_gguf_projector(other, wide));
    // The override takes precedence over the matching projector in the companions folder, which
    // would otherwise be picked and load.
    env.set("TARNVIK_GGUF_MMPROJ", other.string());
    EXPECT_EQ(error_of(generate(model_, image_request(tarnvik::testing::bmp_image(32, 32)))),
              "projetor multimodal incompatível: MTMD context initialization returned null");
    env.unset("TARNVIK_GGUF_MMPROJ");
    // The text path still works after these failures.
    EXPECT_TRUE(finished(generate(model_, long_request("fine"))).completed);
}

TEST_F(MultimodalTest, ShapesAndTextTokens) {
    ProgressSink none;
    // The snapshot is taken after SetUp has set its variables, and the same one goes to every step
    // below.
    const auto e = GgufEnv::capture();
    auto loaded = load_gguf_model(model_, none, e);
    ASSERT_TRUE(loaded);
    auto config = gguf_runtime_config_from_env(e);
    // Each step needs the one before: the projector needs the loaded model, the bitmap needs the
    // projector's context, and the chunks need all three. As locals they are destroyed in reverse
    // order, users before what they use.
    auto projector = init_multimodal_projector(*loaded, config, e);
    ASSERT_TRUE(projector) << projector.error();
    auto bitmap =
        bitmap_from_image_bytes(projector->get(), tarnvik::testing::bmp_image(32, 32), true);
    ASSERT_TRUE(bitmap);
    ChatRequest r;
    r.user = "describe";
    auto chunks = tokenize_multimodal_prompt(loaded->model.get(), loaded->model_path, r,
                                             projector->get(), bitmap->get(), e);
    ASSERT_TRUE(chunks) << chunks.error();
    // text, image, text
    ASSERT_EQ(mtmd_input_chunks_size(chunks->get()), 3u);
    auto shape = multimodal_shape(chunks->get());
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->max_media_tokens, 4u);  // 2 x 2 patches
    EXPECT_EQ(shape->total_tokens, shape->total_positions);
    auto text = chunk_text_tokens(chunks->get());
    // Only text tokens are returned, so the count is the total minus the image's 4.
    EXPECT_EQ(text.size(), shape->total_tokens - 4);
    // rfind with position 0 is a prefix test: the wording is fixed here, the numbers after it are
    // not.
    EXPECT_EQ(debug_text(*shape).rfind("MultimodalShape { total_tokens: ", 0), 0u);

    // A prompt that holds no media chunk.
    ChunksPtr plain(mtmd_input_chunks_init());
    // 10 is the length of "just words", so the two must change together.
    mtmd_input_text only_text{"just words", 10, true, true};
    // With no bitmaps passed and no media marker in the text, tokenizing succeeds. The error below
    // therefore comes from multimodal_shape().
    ASSERT_EQ(mtmd_tokenize(projector->get(), plain.get(), &only_text, nullptr, 0), 0);
    EXPECT_EQ(multimodal_shape(plain.get()).error(),
              "prompt multimodal não produziu tokens de mídia");
}

}  // namespace
}  // namespace tarnvik::ai::gguf::test
