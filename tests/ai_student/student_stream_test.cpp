/*
 * Runs a tiny compact student from files on disk through the brain stream and checks the events
 * that come out. The fixture writes a model whose weights are zero, a byte-level tokenizer and a
 * transition prior, so the prior alone decides which token follows which and the answer is known
 * in advance. Tests then change one file, one variable or the cancel handle, and read the stream
 * again to see the effect. Some skip the stream and call the loader, the token loop, the path
 * resolver or the probe directly. Variables must be set before run() opens the stream.
 */
#include <gtest/gtest.h>

#include "ai/routes.hpp"
#include "ai/student_driver.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "support/student/student_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {
using namespace tarnvik;
using tarnvik::testing::write_file;

// Cleared before and after each test, so a value set by one test cannot leak into the next. A test
// that sets another variable needs it listed here.
const char* const kVars[] = {"NIMBREL_TOKENIZER_DIR", "NIMBREL_LOCAL_MAX_TOKENS",
                             "XDG_DATA_HOME",         "NIMBREL_TRANSITION_PRIOR",
                             "NIMBREL_CLUSTER_PRIOR", "NIMBREL_TRIGRAM_PRIOR"};

// The bytes of "Olá 中文", each a distinct token, chained by the transition prior from the
// prompt's last token ('i' of "hi") and ending in the special token.
const std::string kForced = "Olá 中文";

class StudentStreamTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        for (const char* v : kVars) envstore::unset(v);
        dir = tmp / "student";
        // The 258 ids are the 256 single bytes, 256 for the merge of "O" and "l", and 257 for the
        // special token.
        tarnvik::testing::write_student(dir, tarnvik::testing::zero_student(258, 2));
        write_file(dir / "tokenizer.json",
                   tarnvik::testing::bpe_tokenizer_json({{"O", "l"}}, {"<|endoftext|>"}));
        std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, float>>>> rows;
        // Each row maps one token to its successor: 'i' to 'O', 'O' to 'l', and so on. Rows are
        // keyed by the previous token alone, so a byte repeated in kForced would give two rows for
        // one key and break the chain.
        uint64_t cur = 'i';
        for (unsigned char c : kForced) {
            rows.push_back({cur, {{c, 1.0f}}});
            cur = c;
        }
        rows.push_back({cur, {{257, 1.0f}}});
        // The chain follows the text, not the ids, so the rows are put in ascending id order
        // before they are written.
        std::sort(rows.begin(), rows.end());
        write_file(dir / "transition_prior.json",
                   tarnvik::testing::transition_prior_json(5.0f, rows));
        envstore::set("NIMBREL_TOKENIZER_DIR", dir.string());
        // kForced has 11 bytes and each is one token, so by default the limit ends the answer just
        // before the chain reaches 257.
        envstore::set("NIMBREL_LOCAL_MAX_TOKENS", std::to_string(kForced.size()));
    }
    void TearDown() override {
        for (const char* v : kVars) envstore::unset(v);
    }

    // What one stream delivered. A Run with neither done nor failed set is a stream that ended
    // without a terminal event, as after a cancel.
    struct Run {
        std::vector<std::string> tokens;
        std::optional<std::string> failed;
        bool done = false;
        std::string text() const {
            std::string s;
            for (const auto& t : tokens) s += t;
            return s;
        }
    };
    // Opens a stream for the artifact folder and reads it until next() returns nothing. Reading
    // goes on past Done or Failed on purpose, so that an event after the terminal one is reported.
    Run run(const std::filesystem::path& artifact, std::string prompt = "hi",
            runtime::CancelHandle cancel = {}) {
        ai::BrainRoute route{"", "", "nimbrel-compact-local", artifact.string(),
                             ai::ProviderKind::compact_student()};
        ai::ChatRequest req;
        req.system = "ignored";
        req.user = std::move(prompt);
        auto stream = ai::open_brain_stream(route, req, cancel);
        Run r;
        while (auto ev = stream->next()) {
            EXPECT_FALSE(r.done || r.failed) << "event after the last one";
            if (auto* t = std::get_if<ai::event::Token>(&*ev))
                r.tokens.push_back(t->text);
            else if (auto* f = std::get_if<ai::event::Failed>(&*ev))
                r.failed = f->text;
            else if (std::holds_alternative<ai::event::Done>(*ev))
                r.done = true;
            else
                ADD_FAILURE() << "unexpected event kind";
        }
        return r;
    }
    std::filesystem::path dir;
};

TEST_F(StudentStreamTest, ForcedAnswerKeepsAccentsAndChinese) {
    const Run r = run(dir);
    ASSERT_FALSE(r.failed) << *r.failed;
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.text(), kForced);
    // The 11 generated bytes arrive as six events: a byte that starts a longer UTF-8 character is
    // held back until the character is complete, so "á" takes two tokens and "中" three.
    EXPECT_EQ(r.tokens, (std::vector<std::string>{"O", "l", "á", " ", "中", "文"}));
    // One more token reaches the end of sequence: the answer is exactly the text before it,
    // and the generation stops there.
    envstore::set("NIMBREL_LOCAL_MAX_TOKENS", "+12");
    const Run whole = run(dir);
    EXPECT_EQ(whole.text(), kForced);
    EXPECT_TRUE(whole.done);
    // A cut inside "á": the pending byte is flushed as U+FFFD before Done.
    envstore::set("NIMBREL_LOCAL_MAX_TOKENS", "3");
    const Run cut = run(dir);
    // The three tokens are 'O', 'l' and 0xC3, the first of the two bytes of "á".
    EXPECT_EQ(cut.text(), "Ol\xEF\xBF\xBD");
    EXPECT_TRUE(cut.done);
    envstore::set("NIMBREL_LOCAL_MAX_TOKENS", "0");
    const Run none = run(dir);
    EXPECT_TRUE(none.tokens.empty());
    EXPECT_TRUE(none.done);
}

// Ids 257 "<|endoftext|>" and 258 "<|im_start|>", both special. The prior leads
// 'i' → <|im_start|> → 'O' → 'k' → <|endoftext|> → 'x' → 'x' …
TEST_F(StudentStreamTest, SpecialTokensNeverReachTheAnswer) {
    // The second special token takes id 258, so the vocabulary grows to 259.
    tarnvik::testing::write_student(dir, tarnvik::testing::zero_student(259, 2));
    write_file(dir / "tokenizer.json", tarnvik::testing::bpe_tokenizer_json(
                                           {{"O", "l"}}, {"<|endoftext|>", "<|im_start|>"}));
    write_file(dir / "transition_prior.json",
               tarnvik::testing::transition_prior_json(5.0f, {{'O', {{'k', 1.0f}}},
                                                              {'i', {{258, 1.0f}}},
                                                              {'k', {{257, 1.0f}}},
                                                              {'x', {{'x', 1.0f}}},
                                                              {257, {{'x', 1.0f}}},
                                                              {258, {{'O', 1.0f}}}}));
    // Well above the four tokens needed, so a stream that ran past 257 would show up as a row of
    // 'x' in the text.
    envstore::set("NIMBREL_LOCAL_MAX_TOKENS", "40");
    const Run r = run(dir);
    ASSERT_FALSE(r.failed) << *r.failed;
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.text(), "Ok");
    // The driver's loop ends at the end-of-sequence token itself.
    auto loaded = ai::load_student_artifact(*ai::resolve_student_paths(dir));
    ASSERT_TRUE(loaded) << loaded.error();
    // The callback is asked about each new token after it is stored, so the id that stops the loop
    // is still part of the result.
    const auto ids =
        ai::student_generate_tokens(loaded->handle(), 'i', 40, [](int64_t t) { return t == 257; });
    EXPECT_EQ(ids, (std::vector<int64_t>{258, 'O', 'k', 257}));
}

TEST_F(StudentStreamTest, StopEndsTheLoopWithinOneStep) {
    auto loaded = ai::load_student_artifact(*ai::resolve_student_paths(dir));
    ASSERT_TRUE(loaded) << loaded.error();
    runtime::CancelHandle cancel;
    size_t asked = 0;
    const auto ids = ai::student_generate_tokens(loaded->handle(), 'i', 4096, [&](int64_t) {
        // The third call triggers the cancel and returns true at once, so three ids come back out
        // of the 4096 allowed.
        if (++asked == 3) cancel.trigger();
        return cancel.is_cancelled();
    });
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(asked, 3u);
}

TEST_F(StudentStreamTest, TokenizerIsReadOncePerFile) {
    EXPECT_EQ(run(dir).text(), kForced);
    // Same size and time, other bytes: the tokenizer already read is used again.
    const auto file = dir / "tokenizer.json";
    const auto size = std::filesystem::file_size(file);
    const auto mtime = std::filesystem::last_write_time(file);
    // Padding with blanks keeps the size but leaves invalid JSON, so reading the file again would
    // fail the run. The old time must be put back after the write, which changes it.
    write_file(file, "{" + std::string(size - 1, ' '));
    std::filesystem::last_write_time(file, mtime);
    EXPECT_EQ(run(dir).text(), kForced);
    // A changed file is read again.
    write_file(file, "{");
    // The file is now one byte long, so its size differs from the one remembered. A match at
    // position 0 means the message starts with this prefix; a run that did not fail gives "" and
    // is caught too.
    EXPECT_EQ(run(dir).failed.value_or("").rfind("tokenizer error: ", 0), 0u);
}

TEST_F(StudentStreamTest, DefaultTokenizerFolderIsInTheDataFolder) {
    const auto data = tmp / "data";
    const auto models = data / "tarnvik-ruvuze" / "models" / "Qwen2.5-0.5B-Instruct";
    std::filesystem::create_directories(models);
    std::filesystem::copy_file(dir / "tokenizer.json", models / "tokenizer.json");
    // A tokenizer under the working directory's .audit folder is never looked at.
    const auto cwd = tmp / "cwd";
    std::filesystem::create_directories(cwd / ".audit/models/Qwen2.5-0.5B-Instruct");
    // This decoy is invalid JSON, so picking it up would turn the run into a tokenizer error.
    write_file(cwd / ".audit/models/Qwen2.5-0.5B-Instruct/tokenizer.json", "{");
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    envstore::unset("NIMBREL_TOKENIZER_DIR");
    envstore::set("XDG_DATA_HOME", data.string());
    const Run r = run(dir);
    envstore::unset("XDG_DATA_HOME");
    // The working directory belongs to the whole process, so it is restored before the ASSERT
    // below, which would leave the test early on failure.
    std::filesystem::current_path(old_cwd);
    ASSERT_FALSE(r.failed) << *r.failed;
    EXPECT_EQ(r.text(), kForced);
}

TEST_F(StudentStreamTest, MaxTokensFromTheEnvironment) {
    // A leading plus is accepted, while a minus, trailing letters or empty text fall back to the
    // default of 48. 9223372036854775808 is 2^63, which still fits in 64 unsigned bits and is
    // capped at 4096; the last value does not fit and gives the default.
    const std::pair<const char*, uint64_t> cases[] = {{"+12", 12},
                                                      {"0", 0},
                                                      {"-1", 48},
                                                      {"12a", 48},
                                                      {"", 48},
                                                      {"9223372036854775808", 4096},
                                                      {"99999999999999999999999", 48}};
    for (const auto& [v, want] : cases) {
        envstore::set("NIMBREL_LOCAL_MAX_TOKENS", v);
        EXPECT_EQ(ai::student_max_tokens_from_env(), want) << v;
    }
    envstore::unset("NIMBREL_LOCAL_MAX_TOKENS");
    EXPECT_EQ(ai::student_max_tokens_from_env(), 48u);
}

TEST_F(StudentStreamTest, FailuresCarryTheExactChain) {
    const auto empty = tmp / "empty";
    std::filesystem::create_directories(empty);
    EXPECT_EQ(run(empty).failed, "artifact not found: " + empty.string());
    std::string manifest = tarnvik::testing::read_file(dir / "student.json");
    const auto bad = tmp / "bad";
    tarnvik::testing::write_student(bad, tarnvik::testing::zero_student(4, 2));
    auto members =
        tarnvik::testing::write_student_weights(bad, tarnvik::testing::zero_student(4, 2));
    // The weights stay valid and only this member is dropped from the manifest, so the error can
    // name just the one field.
    std::erase_if(members, [](const auto& kv) { return kv.first == "vocab_size"; });
    write_file(bad / "student.json", tarnvik::testing::render_json_object(members));
    const Run r = run(bad);
    EXPECT_EQ(r.failed,
              "load error: failed to load student artifact: " + (bad / "student.json").string() +
                  " (compact student missing numeric field: vocab_size)");
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_FALSE(r.done);
    // The tokenizer and the prompt.
    write_file(dir / "tokenizer.json", "{");
    EXPECT_EQ(run(dir).failed.value_or("").rfind("tokenizer error: ", 0), 0u);
    // The tokenizer must be readable again, or its error would hide the one about the empty
    // prompt.
    write_file(dir / "tokenizer.json", tarnvik::testing::bpe_tokenizer_json({}, {}));
    EXPECT_EQ(run(dir, "").failed, "empty prompt");
}

TEST_F(StudentStreamTest, BrokenPriorLeavesPlainGeneration) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {capture});
    write_file(dir / "transition_prior.json", "{\"schema_version\": ");
    const Run r = run(dir);
    log::uninstall();
    EXPECT_TRUE(r.done);
    // With no prior and zero weights, token 0 wins each step until the limit of 11, which gives 11
    // NUL bytes.
    EXPECT_EQ(r.text(), std::string(kForced.size(), '\0'));  // every logit ties: token 0
    // The prior left out is logged with its reason.
    EXPECT_TRUE(capture->contains("prior do student ignorado")) << capture->lines().size();
    // The text written above is exactly 19 bytes long, so offset 19 is its end, where the value
    // should begin.
    EXPECT_TRUE(capture->contains("malformed JSON at byte 19: expected JSON value"));
}

TEST_F(StudentStreamTest, CancelBeforeAndDuring) {
    runtime::CancelHandle before;
    before.trigger();
    const Run r = run(dir, "hi", before);
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_FALSE(r.done || r.failed);

    runtime::CancelHandle during;
    ai::BrainRoute route{"", "", "nimbrel-compact-local", dir.string(),
                         ai::ProviderKind::compact_student()};
    ai::ChatRequest req;
    req.user = "hi";
    auto stream = ai::open_brain_stream(route, req, during);
    auto first = stream->next();
    ASSERT_TRUE(first && std::holds_alternative<ai::event::Token>(*first));
    during.trigger();
    // No further token may come out after the cancel, and a second read must find the stream still
    // ended.
    EXPECT_FALSE(stream->next());
    EXPECT_FALSE(stream->next());
}

TEST_F(StudentStreamTest, PathsPriorsAndProbe) {
    write_file(dir / "cluster_prior.json", "{}");
    // A variable naming a file that does not exist is passed over for the one in the artifact
    // folder, while the trigram variable below names an existing file and wins.
    envstore::set("NIMBREL_CLUSTER_PRIOR", (tmp / "missing.json").string());
    const auto other = tmp / "elsewhere.json";
    write_file(other, "{}");
    envstore::set("NIMBREL_TRIGRAM_PRIOR", other.string());
    auto paths = ai::resolve_student_paths(dir);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->manifest, dir / "student.json");
    EXPECT_EQ(paths->transition, dir / "transition_prior.json");
    EXPECT_EQ(paths->cluster, dir / "cluster_prior.json");
    EXPECT_EQ(paths->trigram, other);
    EXPECT_FALSE(ai::resolve_student_paths(tmp / "none"));

    auto ok = ai::probe_student_artifact(dir);
    EXPECT_TRUE(ok) << ok.error();
    EXPECT_EQ(ai::probe_student_artifact(tmp / "none").error(),
              "artifact não encontrado em " + (tmp / "none").string());
    // Valid JSON with the wrong root type, so the failure comes from the manifest check and not
    // from the parser.
    write_file(dir / "student.json", "[]");
    EXPECT_EQ(ai::probe_student_artifact(dir).error(),
              "falha ao carregar o modelo: failed to load student artifact: " +
                  (dir / "student.json").string() +
                  " (compact student manifest root must be object)");
}

}  // namespace
