// The compact student as a brain stream. The load, the tokenising and the whole generation
// run as one job on the blocking pool; the stream then hands out the answer's text,
// checking the cancel handle before each token.
#include "ai/student_stream.hpp"

#include <chrono>
#include <deque>
#include <future>
#include <limits>

#include "ai/provider_texts.hpp"
#include "ai/student_driver.hpp"
#include "ai/tokenizer/tokenizer.hpp"
#include "base/text/text.hpp"
#include "runtime/pool.hpp"

namespace tarnvik::ai {
namespace {

struct Prepared {
    std::optional<std::string> failure;
    std::vector<std::optional<std::string>> pieces;  // each token's bytes; none: undecodable
};

Prepared prepare(const std::string& dir, const std::string& prompt) {
    Prepared out;
    auto paths = resolve_student_paths(dir);
    if (!paths) {
        out.failure = "artifact not found: " + dir;
        return out;
    }
    auto loaded = load_student_artifact(*paths);
    if (!loaded) {
        out.failure = "load error: " + loaded.error();
        return out;
    }
    const std::filesystem::path tok_file =
        std::filesystem::path(resolve_student_tokenizer_dir()) / "tokenizer.json";
    auto tok = tokenizer::BpeTokenizer::from_file(tok_file);
    if (!tok) {
        out.failure = "tokenizer error: " + tok.error();
        return out;
    }
    auto ids = tok->encode(prompt);
    if (!ids) {
        out.failure = "encode error: " + ids.error();
        return out;
    }
    if (ids->empty()) {
        out.failure = "empty prompt";
        return out;
    }
    const auto start = static_cast<int32_t>(ids->back());
    for (int64_t t :
         student_generate_tokens(loaded->handle(), start, student_max_tokens_from_env())) {
        auto bytes =
            tok->decode_bytes(static_cast<uint32_t>(static_cast<uint64_t>(t) & 0xFFFFFFFFu));
        out.pieces.push_back(bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt);
    }
    return out;
}

class StudentStream final : public BrainStream {
  public:
    StudentStream(std::string dir, std::string prompt, runtime::CancelHandle cancel)
        : dir_(std::move(dir)), prompt_(std::move(prompt)), cancel_(std::move(cancel)) {}

    std::optional<ChatStreamEvent> next() override {
        if (ended_) return std::nullopt;
        if (!started_) {
            started_ = true;
            if (cancel_.is_cancelled()) return end();
            auto job = std::make_shared<std::promise<Prepared>>();
            auto ready = job->get_future();
            runtime::blocking_pool().submit([job, dir = dir_, prompt = prompt_] {
                try {
                    job->set_value(prepare(dir, prompt));
                } catch (...) {
                    job->set_exception(std::current_exception());
                }
            });
            // Waiting is not generation: a cancel here ends the stream; the job finishes alone.
            while (ready.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                if (cancel_.is_cancelled()) return end();
            try {
                prepared_ = ready.get();
            } catch (...) {
                prepared_.failure = "load error: failed to load student artifact: unknown error";
            }
            if (prepared_.failure) {
                ended_ = true;
                return ChatStreamEvent(event::Failed{*prepared_.failure});
            }
        }
        while (at_ < prepared_.pieces.size()) {
            if (cancel_.is_cancelled()) return end();
            const auto& piece = prepared_.pieces[at_++];
            if (!piece || piece->empty()) continue;
            pending_ += *piece;
            std::string settled = text::take_settled_utf8(pending_);
            if (!settled.empty()) return ChatStreamEvent(event::Token{std::move(settled)});
        }
        if (cancel_.is_cancelled()) return end();
        if (!pending_.empty()) {
            std::string rest = text::lossy_utf8(pending_);
            pending_.clear();
            return ChatStreamEvent(event::Token{std::move(rest)});
        }
        ended_ = true;
        return ChatStreamEvent(event::Done{});
    }

  private:
    std::optional<ChatStreamEvent> end() {
        ended_ = true;
        return std::nullopt;
    }

    std::string dir_, prompt_;
    runtime::CancelHandle cancel_;
    bool started_ = false, ended_ = false;
    Prepared prepared_;
    size_t at_ = 0;
    std::string pending_;
};

}  // namespace

BrainStreamPtr student_token_stream(std::string artifact_dir, std::string prompt,
                                    runtime::CancelHandle cancel) {
    return std::make_unique<StudentStream>(std::move(artifact_dir), std::move(prompt),
                                           std::move(cancel));
}

}  // namespace tarnvik::ai
