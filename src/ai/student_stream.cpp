// The compact student as a brain stream. The load, the tokenising and the generation (up to
// the end-of-sequence token) run as one job on the blocking pool; the stream then hands out
// the answer's text, checking the cancel handle before each token.
#include "ai/student_stream.hpp"

#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>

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

// One tokenizer per file, kept while the file stays the same (size and modification time):
// a real tokenizer.json takes far longer to read than a short answer takes to generate.
struct CachedTokenizer {
    std::filesystem::path file;
    uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    std::shared_ptr<const tokenizer::BpeTokenizer> tok;
};

Result<std::shared_ptr<const tokenizer::BpeTokenizer>, std::string> shared_tokenizer(
    const std::filesystem::path& file) {
    static std::mutex mu;
    static CachedTokenizer cached;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    const auto mtime =
        ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(file, ec);
    std::lock_guard lock(mu);
    if (!ec && cached.tok && cached.file == file && cached.size == size && cached.mtime == mtime)
        return cached.tok;
    auto tok = tokenizer::BpeTokenizer::from_file(file);
    if (!tok) return Unexpected<std::string>{tok.error()};
    auto shared = std::make_shared<const tokenizer::BpeTokenizer>(std::move(*tok));
    if (!ec) cached = CachedTokenizer{file, size, mtime, shared};
    return shared;
}

Prepared prepare(const std::string& dir, const std::string& prompt,
                 const runtime::CancelHandle& cancel) {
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
    const std::string tok_dir = resolve_student_tokenizer_dir();
    if (tok_dir.empty()) {
        out.failure = "tokenizer error: NIMBREL_TOKENIZER_DIR is unset and there is no data folder";
        return out;
    }
    auto tok = shared_tokenizer(std::filesystem::path(tok_dir) / "tokenizer.json");
    if (!tok) {
        out.failure = "tokenizer error: " + tok.error();
        return out;
    }
    const tokenizer::BpeTokenizer& t = **tok;
    auto ids = t.encode(prompt);
    if (!ids) {
        out.failure = "encode error: " + ids.error();
        return out;
    }
    if (ids->empty()) {
        out.failure = "empty prompt";
        return out;
    }
    const auto start = static_cast<int32_t>(ids->back());
    auto as_id = [](int64_t v) -> std::optional<uint32_t> {
        if (v < 0 || v > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
        return static_cast<uint32_t>(v);
    };
    // The generation ends at the tokenizer's end-of-sequence token, or at once on a cancel,
    // so a stopped answer costs at most one more step.
    auto stop = [&](int64_t token) {
        if (cancel.is_cancelled()) return true;
        auto id = as_id(token);
        return id && t.is_end(*id);
    };
    for (int64_t v :
         student_generate_tokens(loaded->handle(), start, student_max_tokens_from_env(), stop)) {
        auto id = as_id(v);
        if (id && t.is_special(*id)) continue;  // markers, never text
        auto bytes =
            id ? t.decode_bytes(*id)
               : Result<std::string, std::string>(Unexpected<std::string>{"id out of range"});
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
            runtime::blocking_pool().submit([job, dir = dir_, prompt = prompt_, cancel = cancel_] {
                try {
                    job->set_value(prepare(dir, prompt, cancel));
                } catch (...) {
                    job->set_exception(std::current_exception());
                }
            });
            // A cancel here ends the stream; the job sees it too and stops within one step.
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
