#pragma once
// A loopback HTTP stand-in server for tests (on cpp-httplib). It binds 127.0.0.1 on a
// free port, answers routes with fixed or streamed responses, serves byte ranges, can
// wait before answering, cut a body short and hold a stream open, notices when the client
// closes the connection, and records every request it received. An HTTPS variant serves
// with a certificate that a test made (see make_test_certificates). See README.md.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik::testing {

using namespace std::chrono_literals;

struct RecordedRequest {
    std::string method;
    std::string target;  // the request target as sent: raw path and query
    std::string path;    // the target before any "?", still percent-encoded
    std::string query;   // the raw text after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (ASCII case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
};

// One piece of a streamed body, written after waiting `delay_before`.
struct BodyChunk {
    std::string bytes;
    std::chrono::milliseconds delay_before{0};
};

struct StubResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type goes here too
    std::chrono::milliseconds head_delay{0};                   // wait before sending anything

    // A fixed body, sent with its Content-Length.
    std::string body;
    // With `serve_ranges`, a single "Range: bytes=a-b" ("a-", "-n") on a 200 answer gets
    // 206 with Content-Range, an unsatisfiable one 416 with "bytes */len"; otherwise a
    // Range header is ignored and the whole body is sent.
    bool serve_ranges = false;
    // Send only this many bytes of the fixed body, then close the connection.
    std::optional<size_t> cut_after;

    // A streamed body (chunked transfer encoding) written chunk by chunk. Used instead of
    // `body` when `streamed` is set.
    bool streamed = false;
    std::vector<BodyChunk> chunks;
    // After the last chunk, keep the stream open this long (or until the client goes).
    std::chrono::milliseconds hold_open{0};
    // End the stream without its final chunk, as a dropped connection does.
    bool cut_stream = false;

    static StubResponse text(int status, std::string body, std::string content_type = "text/plain");
    static StubResponse json(int status, std::string body);
    // A server-sent-events stream: each chunk as given, `gap` before each chunk.
    static StubResponse sse(std::vector<std::string> chunks, std::chrono::milliseconds gap = 0ms);
};

using Handler = std::function<StubResponse(const RecordedRequest&)>;

struct TlsFiles {
    std::filesystem::path ca_cert;      // the throwaway CA, to trust in the client only
    std::filesystem::path server_cert;  // for 127.0.0.1 and localhost, signed by the CA
    std::filesystem::path server_key;
};

// Writes a fresh CA and a server certificate for 127.0.0.1 / ::1 / localhost into `dir`.
TlsFiles make_test_certificates(const std::filesystem::path& dir);

class HttpStandIn {
  public:
    // Plain HTTP on 127.0.0.1 and a free port; serving starts at once.
    HttpStandIn();
    // HTTPS with the given certificate and key.
    explicit HttpStandIn(const TlsFiles& tls);
    ~HttpStandIn();
    HttpStandIn(const HttpStandIn&) = delete;
    HttpStandIn& operator=(const HttpStandIn&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" (or https), no trailing slash.
    std::string base_url() const;

    // Routes match the method and the exact raw path (without the query). A later route
    // for the same method and path replaces the earlier one. Unmatched requests get 404.
    void on(std::string method, std::string path, StubResponse response);
    void on(std::string method, std::string path, Handler handler);
    // Answers every request that matches no route.
    void fallback(Handler handler);

    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;
    // Waits until at least `n` requests arrived.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = 5s) const;

    // Streams whose client closed the connection before the stream ended.
    size_t client_closes() const;
    // Waits until at least `n` such closes were seen; true when they were.
    bool wait_for_client_close(size_t n = 1, std::chrono::milliseconds timeout = 5s) const;
    // When the last such close was seen.
    std::optional<std::chrono::steady_clock::time_point> last_client_close() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tarnvik::testing
