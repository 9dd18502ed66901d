#pragma once
// Shared by the runtime tests: fixture models in a temp dir, the runtime's settings set
// through the environment store, and a collector for one generation's events.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ai/gguf/local_runtime.hpp"
#include "support/gguf/gguf_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::gguf::test {

// Sets TARNVIK_GGUF_ variables for one test and removes every one of them afterwards.
class RuntimeEnv {
  public:
    RuntimeEnv();
    ~RuntimeEnv();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
};

// A chat request whose text prompt is comfortably above the prefix cache's 32 tokens.
ChatRequest long_request(const std::string& question);

struct Collected {
    std::vector<ChatStreamEvent> events;
    std::vector<GgufLoadProgress> progress;
    LocalGenerationResult result;
    std::string text() const;
    size_t count_tokens() const;
    const GgufContextPlan* plan() const;
};

// Runs one generation on this thread and collects what it sent.
Collected generate(const std::filesystem::path& model, const ChatRequest& request,
                   OutputLimit limit = {512, true}, const runtime::CancelHandle& cancel = {});

const outcome::Finished& finished(const Collected& c);

}  // namespace tarnvik::ai::gguf::test
