/*
 * Runs one generation synchronously and turns what it sent into data a test can inspect. A test
 * first creates a RuntimeEnv and sets its variables, then calls generate(), which returns the
 * progress, the events and the result in one Collected. The settings live in the process-wide
 * environment store, so they are cleared both before and after a test.
 */
#include "runtime_support.hpp"

#include <gtest/gtest.h>

#include "envstore/envstore.hpp"

namespace tarnvik::ai::gguf::test {
namespace {
void unset_all_gguf() {
    for (auto& [k, v] : envstore::snapshot()) {
        if (k.rfind("TARNVIK_GGUF_", 0) == 0) envstore::unset(k);
    }
}
}  // namespace

RuntimeEnv::RuntimeEnv() {
    unset_all_gguf();
    // Two threads: stable on a loaded machine, and enough for these tiny models.
    envstore::set("TARNVIK_GGUF_THREADS", "2");
}
RuntimeEnv::~RuntimeEnv() {
    unset_all_gguf();
}
// The name is not checked: one without the TARNVIK_GGUF_ prefix would outlive the test, as the
// destructor skips it.
void RuntimeEnv::set(const std::string& name, const std::string& value) {
    envstore::set(name, value);
}
void RuntimeEnv::unset(const std::string& name) {
    envstore::unset(name);
}

ChatRequest long_request(const std::string& question) {
    ChatRequest r;
    r.system = "You are a helpful assistant that answers in a short and friendly way.";
    r.memory = "The user likes the sea and the mountains and reads books in the evening.";
    r.user = question;
    return r;
}

std::string Collected::text() const {
    std::string out;
    for (const auto& e : events) {
        if (auto* t = std::get_if<event::Token>(&e)) out += t->text;
    }
    return out;
}

size_t Collected::count_tokens() const {
    size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<event::Token>(e) ? 1 : 0;
    return n;
}

// Points into events, so it is valid only while this Collected lives and its events stay
// unchanged.
const GgufContextPlan* Collected::plan() const {
    for (const auto& e : events) {
        if (auto* p = std::get_if<event::ContextPlanned>(&e)) return &p->plan;
    }
    return nullptr;
}

Collected generate(const std::filesystem::path& model, const ChatRequest& request,
                   OutputLimit limit, const runtime::CancelHandle& cancel) {
    Collected c;
    // Nothing reads the channel until the blocking run has returned, so it must hold any number of
    // events.
    auto ch = runtime::unbounded_channel<ChatStreamEvent>();
    ProgressSink sink = [&c](const GgufLoadProgress& p) {
        c.progress.push_back(p);
        return true;
    };
    c.result = run_local_generation_blocking(model, request, limit, sink, cancel, ch.tx);
    while (auto e = ch.rx.try_recv()) c.events.push_back(std::move(*e));
    return c;
}

// The reference points into c. With a temporary, as in finished(generate(...)), use it within the
// same expression. Failures are recorded without stopping the test, which goes on with an empty
// outcome.
const outcome::Finished& finished(const Collected& c) {
    static const outcome::Finished kNone{};
    if (auto* e = std::get_if<outcome::Error>(&c.result)) {
        ADD_FAILURE() << "generation failed: " << e->text;
        return kNone;
    }
    auto* f = std::get_if<outcome::Finished>(&c.result);
    if (!f) {
        ADD_FAILURE() << "generation stopped without an outcome";
        return kNone;
    }
    return *f;
}

}  // namespace tarnvik::ai::gguf::test
