#pragma once
// The cloud chat stream: one OpenAI-compatible chat-completions request with streaming
// on, its server-sent events turned into Token, Done and Failed events. The stream is
// lazy and does its work on the thread that pulls it: each next() reads the network only
// until the next event is ready. A cancel ends it without an event and closes the
// connection at once, also in the middle of a read.
#include <string>

#include "ai/endpoint/http_client.hpp"
#include "ai/stream/brain_stream.hpp"
#include "runtime/cancel.hpp"

namespace tarnvik::ai {

struct CloudStreamOptions {
    // The HTTP client's options: tests trust a throwaway CA here, the stream benchmark
    // watches body data arrive.
    endpoint::HttpClientOptions http;
};

// `hosted` marks the hosted Nimbrel service, whose 429 means "nimbrel_capacity".
BrainStreamPtr stream_chat_completion(std::string endpoint, std::string key, std::string model,
                                      std::string system, std::string user,
                                      runtime::CancelHandle cancel, bool hosted,
                                      CloudStreamOptions options = {});

}  // namespace tarnvik::ai
