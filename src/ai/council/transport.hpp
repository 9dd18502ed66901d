#pragma once
// One model call of a council run (a seat's answer or a chair attempt): one system text and
// one user text to one brain, the whole answer or an error text back. Cloud brains get one
// non-streaming request in their provider's format through the project's HTTP client;
// local brains (the GGUF model, the compact student) are driven through the brain stream.
// Every wait races the run's cancel handle, and the local stream also the deadline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ai/brain_seams.hpp"
#include "ai/catalog.hpp"
#include "ai/endpoint/http_client.hpp"
#include "ai/provider_http.hpp"
#include "ai/stream/brain_stream.hpp"
#include "base/result.hpp"
#include "runtime/cancel.hpp"

namespace tarnvik::ai::council {

using CouncilClock = std::function<std::chrono::steady_clock::time_point()>;
using BrainStreamOpener =
    std::function<BrainStreamPtr(const BrainRoute&, ChatRequest, runtime::CancelHandle)>;

// What tests and benchmarks replace. Every default is the real thing.
struct CouncilSeams {
    std::string anthropic_base = std::string(kAnthropicApiBase);
    std::string gemini_base = std::string(kGeminiApiBase);
    endpoint::HttpClientOptions http;
    // The local generation function of the local GGUF stream.
    BrainSeams brains;
    // Empty: open_brain_stream with `brains`.
    BrainStreamOpener open_stream;
    // Empty: the steady clock.
    CouncilClock clock;

    std::chrono::steady_clock::time_point now() const;
};

struct SeatCallInput {
    std::chrono::nanoseconds remaining{0};  // time left when the round or attempt started
    BrainEntry brain;
    std::string system;
    std::string user;
    runtime::CancelHandle cancel;  // the run's, shared by all its calls
    uint32_t max_output_tokens = 2048;
};

inline constexpr std::string_view kCallCancelledText = "deliberação cancelada pelo operador";
inline constexpr std::string_view kLocalOverTimeText = "brain local excedeu o budget de tempo";
inline constexpr std::string_view kLocalOverOutputText = "brain local excedeu o budget de saída";
inline constexpr std::string_view kRemoteWithoutKeyText = "endpoint remoto sem credencial";
inline constexpr std::string_view kConnectionFailedText = "falha de conexão com o provider";
inline constexpr std::string_view kBodyUnreadableText = "resposta do provider não pôde ser lida";
inline constexpr std::string_view kEmptyAnswerText = "resposta vazia";
inline constexpr std::string_view kCutOffAnswerText = "resposta interrompida antes do fim";

// The longest body a cloud answer may have.
inline constexpr uint64_t kMaxAnswerBodyBytes = 8ull << 20;
// A local answer may hold this many characters per output token.
inline constexpr uint64_t kLocalCharsPerToken = 8;

// The cloud client's time limit: the remaining time, at most 180 seconds.
std::chrono::nanoseconds cloud_client_timeout(std::chrono::nanoseconds remaining);

// The answer (cloud: trimmed; local: as accumulated) or the error text. Blocks the calling
// thread; never throws.
Result<std::string, std::string> council_seat_call(const SeatCallInput& input,
                                                   const CouncilSeams& seams = {});

}  // namespace tarnvik::ai::council
