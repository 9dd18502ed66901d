// Pure text rules of the runtime: the streaming UTF-8 cut, section truncation, reserve
// and budget, the trim report, built-in template choice and the thinking prefill.
#include <gtest/gtest.h>

#include "ai/gguf/chat_template.hpp"
#include "ai/gguf/planner.hpp"
#include "ai/gguf/records.hpp"
#include "ai/gguf/utf8/utf8.hpp"

namespace tarnvik::ai::gguf {
namespace {

// Feeds pieces one by one as the generation does; returns what each step emitted.
std::vector<std::string> stream(const std::vector<std::string>& pieces,
                                std::string* rest = nullptr) {
    // This buffer outlives each step: take_settled removes what it returns and leaves an
    // unfinished character behind, so the next piece is appended to those bytes.
    std::string pending;
    std::vector<std::string> out;
    for (const auto& p : pieces) {
        pending += p;
        out.push_back(utf8::take_settled(pending));
    }
    if (rest) *rest = pending;
    return out;
}

TEST(Utf8Stream, SplitCharacterIsEmittedOnceWhole) {
    std::string rest;
    // The lone \xC3 yields an empty string, and the step that brings \xA9 yields both bytes
    // together.
    auto out = stream({"a", "\xC3", "\xA9", "b"}, &rest);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "\xC3\xA9", "b"}));
    EXPECT_TRUE(rest.empty());
}

// An invalid byte no longer holds back what follows: it becomes U+FFFD at once.
TEST(Utf8Stream, InvalidByteDoesNotHoldBackLaterText) {
    std::string rest;
    // In "\xC3\x28" the second byte is a plain "(" and cannot continue the character, so only \xC3
    // is replaced and the "(" survives.
    auto out = stream({"A", "\xFF", "B", "\xC3\x28", "C"}, &rest);
    EXPECT_EQ(out, (std::vector<std::string>{"A", "\xEF\xBF\xBD", "B", "\xEF\xBF\xBD(", "C"}));
    EXPECT_TRUE(rest.empty());
}

TEST(Utf8Stream, OnlyAnIncompleteTailWaits) {
    // \xE2\x82 opens a three-byte character, so it stays in the buffer. If the stream ends there,
    // lossy turns the two bytes into a single U+FFFD.
    std::string rest;
    auto out = stream({"x\xE2\x82"}, &rest);
    EXPECT_EQ(out.front(), "x");
    EXPECT_EQ(rest, "\xE2\x82");
    EXPECT_EQ(utf8::lossy(rest), "\xEF\xBF\xBD");
    // Surrogates and overlong forms never complete.
    out = stream({"\xED\xA0"}, &rest);
    // After \xED only 80 to 9F may follow, so \xA0 rules the sequence out at once and each byte
    // gets its own U+FFFD.
    EXPECT_EQ(out.front(), "\xEF\xBF\xBD\xEF\xBF\xBD");
    out = stream({"\xF0\x8F"}, &rest);
    // After \xF0 the next byte must be at least 90, so \x8F is refused without waiting for two
    // more bytes.
    EXPECT_EQ(out.front(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Text, TrimAndCount) {
    // The leading bytes are the ideographic space U+3000, so trimming has to know Unicode blanks
    // and not just ASCII ones.
    EXPECT_EQ(utf8::trim("\xE3\x80\x80 a b\t\n"), "a b");
    EXPECT_TRUE(utf8::is_blank(" \xC2\xA0\n"));
    // The four characters take 1, 2, 3 and 4 bytes; the count is of code points, not of the 10
    // bytes.
    EXPECT_EQ(utf8::count_chars("aé中😀"), 4u);
}

TEST(Truncation, KeepParts) {
    // The é takes two bytes, so a cut counted in bytes would give different results from those
    // below.
    const std::string s = "abcdéfghij";  // 10 characters
    EXPECT_EQ(truncate_chars_with_marker(s, 10, KeepPart::Head), s);
    EXPECT_EQ(truncate_chars_with_marker(s, 0, KeepPart::Tail), "");
    // The marker comes on top of the limit: five characters are kept and the marker line is added
    // to them.
    EXPECT_EQ(truncate_chars_with_marker(s, 5, KeepPart::Head),
              "abcdé\n[... contexto reduzido ...]");
    EXPECT_EQ(truncate_chars_with_marker(s, 3, KeepPart::Tail), "[... contexto reduzido ...]\nhij");
    // An odd limit gives the spare character to the tail: 5 splits into 2 and 3.
    EXPECT_EQ(truncate_chars_with_marker(s, 5, KeepPart::HeadAndTail),
              "ab\n[... contexto reduzido ...]\nhij");
}

TEST(Budget, ReserveAndBudget) {
    // The pair is reserve, then budget, and adds up to the window. A request of 8192 is cut to
    // 3968 so that 128 tokens remain for the prompt.
    EXPECT_EQ(reserve_and_budget(4096, 8192), (std::pair<uint64_t, uint64_t>(3968, 128)));
    EXPECT_EQ(reserve_and_budget(4096, 512), (std::pair<uint64_t, uint64_t>(512, 3584)));
    EXPECT_EQ(reserve_and_budget(4096, 1), (std::pair<uint64_t, uint64_t>(1, 4095)));
    // A window below 128 cannot keep that floor, so the reserve drops to 1 and the budget takes
    // the other 99.
    EXPECT_EQ(reserve_and_budget(100, 50), (std::pair<uint64_t, uint64_t>(1, 99)));
}

TEST(TrimReport, Text) {
    GgufContextPlan p;
    // With nothing dropped there is no report at all, rather than an empty text.
    EXPECT_FALSE(context_trim_report(p));
    p.reserved_output_tokens = 1024;
    p.dropped_memory_chars = 1200;
    p.dropped_attachment_chars = 300;
    EXPECT_EQ(*context_trim_report(p),
              "Contexto ajustado para preservar a resposta (1024 tokens reservados): Zuveza: -1200 "
              "caracteres; anexo: "
              "-300 caracteres.");
}

TEST(ChatTemplates, FallbackNames) {
    EXPECT_EQ(fallback_chat_template_name("", "qwen2-7b-q4"), "chatml");
    EXPECT_EQ(fallback_chat_template_name("deepseek2", "DeepSeek-V3 Base"), "deepseek3");
    EXPECT_EQ(fallback_chat_template_name("", "DeepSeek-R1-Distill-Llama-8B"), "llama3");
    // The model name outweighs the architecture here: "phi3" alone does not decide once the name
    // says Phi-4.
    EXPECT_EQ(fallback_chat_template_name("phi3", "Phi-4 mini"), "phi4");
    EXPECT_EQ(fallback_chat_template_name("", "ChatGLM4-9b"), "chatglm4");
    EXPECT_FALSE(fallback_chat_template_name("", "notes"));
}

TEST(ChatTemplates, ThinkingPrefill) {
    const std::optional<std::string> tmpl = "{% if enable_thinking %}<think></think>{% endif %}";
    EXPECT_EQ(apply_thinking_prefill("<|a|>\n", tmpl, false), "<|a|>\n<think>\n\n</think>\n\n");
    // The prompt already ends in an open tag, so only the closing half is added and the tag is not
    // doubled.
    EXPECT_EQ(apply_thinking_prefill("x<think>\n", tmpl, false), "x<think>\n\n</think>\n\n");
    EXPECT_EQ(apply_thinking_prefill("x</think>  \n", tmpl, false), "x</think>  \n");
    EXPECT_EQ(apply_thinking_prefill("x", tmpl, true), "x");
    // A template that never mentions enable_thinking is left alone, even though it contains the
    // tags.
    EXPECT_EQ(apply_thinking_prefill("x", std::string("<think></think>"), false), "x");
    EXPECT_EQ(apply_thinking_prefill("x", std::nullopt, false), "x");
}

TEST(Records, DebugForms) {
    GgufLoadProgress p{load_phase::kFitting, 0.08f, "selecionando camadas e memória"};
    EXPECT_EQ(debug_text(p).rfind("GgufLoadProgress { phase: Fitting, fraction: 0.08, detail: ", 0),
              0u);
    GgufGenerationMetrics m;
    EXPECT_NE(debug_text(m).find("ttft_ms: None"), std::string::npos);
    EXPECT_NE(debug_text(GgufContextPlan{}).find("dropped_user_chars: 0 }"), std::string::npos);
    // Progress is clamped to 0..1 and then mapped onto 0.10..0.98, so 0.5 gives 0.10 + 0.5 * 0.88
    // = 0.54.
    EXPECT_FLOAT_EQ(loading_fraction(2.0f), 0.98f);
    EXPECT_FLOAT_EQ(loading_fraction(-1.0f), 0.10f);
    EXPECT_FLOAT_EQ(loading_fraction(0.5f), 0.54f);
}

}  // namespace
}  // namespace tarnvik::ai::gguf
