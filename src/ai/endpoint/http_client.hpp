#pragma once
// The system's one HTTP client, on libcurl. Every request path builds its own client with
// `build_http_client` (nothing is cached between calls) and sends one request per curl
// easy handle, driven on the calling thread (an I/O-pool thread in the application). The
// response body is pulled chunk by chunk, so a stream reads no further than its consumer
// asks. A cancel handle given to `send` aborts the transfer in flight, the connection
// included, and wakes a wait for data at once.
//
// Settings: a total deadline T for the whole exchange (streamed bodies included), a
// connect timeout of min(T, 10 s), a read timeout of T between two pieces of data, the
// user agent "Tarnvik/1.0.8", server certificates verified against the system's trust
// store. Redirects are not followed (curl's default).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/endpoint/url.hpp"
#include "base/result.hpp"
#include "runtime/cancel.hpp"

namespace tarnvik::ai::endpoint {

inline constexpr std::string_view kUserAgent = "Tarnvik/1.0.8";

// Called with the arrival instant of every piece of body data, on the reading thread.
using ArrivalObserver = std::function<void(std::chrono::steady_clock::time_point)>;

struct HttpClientOptions {
    // Trust only the CA certificates in this PEM file instead of the system's store.
    // For tests with a throwaway CA; verification itself is never switched off.
    std::string ca_file;
    // Told when each piece of a response body arrives (benchmarks measure delivery delay).
    ArrivalObserver on_body_bytes;
};

struct HttpClientSettings {
    std::chrono::milliseconds total_timeout{0};
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds read_timeout{0};
    std::string user_agent;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    Url url;
    HttpHeaders headers;
    std::string body;

    static HttpRequest get(Url url);
    // A POST of `body` with the given content type.
    static HttpRequest post(Url url, std::string body, std::string content_type);
};

// Why a request got no response head.
struct SendError {
    enum class Kind : uint8_t { Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::string message;  // the client's own text (curl's), for logs and tests
};

// Why a body read stopped early.
struct BodyError {
    enum class Kind : uint8_t { Cancelled, Transport };
    Kind kind = Kind::Transport;
    std::string message;
};

class HttpResponse {
  public:
    struct Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    // Dropping a response closes its connection.
    ~HttpResponse();

    int status() const;
    // Headers of the final response, names as sent.
    const HttpHeaders& headers() const;
    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // The declared Content-Length, when exact.
    std::optional<uint64_t> content_length() const;

    // Waits for the next piece of the body; none at its end.
    Result<std::optional<std::string>, BodyError> next_chunk();
    // The same into `out` (replacing its content, keeping buffers between calls); false at
    // the end of the body. For long bodies read chunk by chunk.
    Result<bool, BodyError> next_chunk_into(std::string& out);

  private:
    std::unique_ptr<Impl> impl_;
};

class HttpClient {
  public:
    const HttpClientSettings& settings() const { return settings_; }

    // Sends the request and waits for the final response head (1xx heads are skipped).
    // With a cancel handle, a cancel ends the wait at once with Kind::Cancelled; the
    // same handle keeps watching the body reads of the response.
    Result<HttpResponse, SendError> send(const HttpRequest& request,
                                         const runtime::CancelHandle* cancel = nullptr) const;

  private:
    friend Result<HttpClient, std::string> build_http_client(std::chrono::nanoseconds,
                                                             HttpClientOptions);
    friend Result<HttpClient, std::string> build_transfer_http_client(std::chrono::milliseconds,
                                                                      std::chrono::milliseconds,
                                                                      HttpClientOptions);
    HttpClientSettings settings_;
    HttpClientOptions options_;
};

// A client whose whole exchange must finish within `limit`. Failure: "não foi possível
// criar o cliente HTTP seguro".
Result<HttpClient, std::string> build_http_client(std::chrono::nanoseconds limit,
                                                  HttpClientOptions options = {});

// A client for long transfers: the connection must stand within `connect`, no more than
// `read_gap` may pass between two pieces of data, and the whole exchange has no deadline.
// Same failure text as build_http_client.
Result<HttpClient, std::string> build_transfer_http_client(std::chrono::milliseconds connect,
                                                           std::chrono::milliseconds read_gap,
                                                           HttpClientOptions options = {});

// The whole body under `limit` bytes (a body of exactly the limit is accepted). Errors:
// "limite de resposta inválido", "resposta remota excede o limite local", "falha ao ler
// resposta remota".
Result<std::string, std::string> read_body_bounded(HttpResponse response, uint64_t limit);

// "HTTP 404 Not Found"; a code without a standard reason phrase gets "<unknown status code>".
std::string http_status_text(int status);
// The standard reason phrase, or none.
std::optional<std::string_view> status_reason_phrase(int status);

}  // namespace tarnvik::ai::endpoint
