// One curl easy handle per request inside a private multi handle, so the calling thread
// drives the transfer itself: `send` runs it until the final response head, every
// `next_chunk` until the next piece of body data. Between those calls curl reads
// nothing. Waits happen in curl_multi_poll, which a cancel wakes through
// curl_multi_wakeup; curl's progress callback also checks the handle, so a transfer in
// flight is aborted inside curl as well.
#include "ai/endpoint/http_client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/text/text.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai::endpoint {
namespace {

using Clock = std::chrono::steady_clock;

bool curl_ready() {
    // The static runs its initialiser once, even with several threads calling, and keeps the
    // outcome. A failed set-up is therefore not retried: every later call returns false.
    static const bool ready = [] {
        // OpenSSL would otherwise tear itself down in an exit handler while an I/O-pool
        // thread may still be inside a transfer (the window closed mid-stream), and crash
        // there. Asked before curl's own initialisation, which is the first one it sees.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        // A libcurl built without TLS counts as not ready, so no client is built on it.
        return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
    }();
    return ready;
}

// The library set-up is not safe to race with the process's exit or with another thread's
// first use, so it runs while the program starts, on the main thread, before any pool
// thread exists.
[[maybe_unused]] const bool kCurlReadyAtStart = curl_ready();

// CR, LF or NUL in a header would let a value start a header (or a request) of its own.
bool header_is_clean(const std::pair<std::string, std::string>& h) {
    auto bad = [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; };
    // The name is joined to its value with ":" later, so a colon inside the name would move the
    // point where the value starts.
    if (h.first.empty() || h.first.find(':') != std::string::npos) return false;
    return std::none_of(h.first.begin(), h.first.end(), bad) &&
           std::none_of(h.second.begin(), h.second.end(), bad);
}

// A variable that is set but empty is skipped like an unset one, and the next name is tried. An
// empty result means that none of them had a value.
std::string env_first(std::initializer_list<std::string_view> names) {
    for (auto n : names) {
        auto v = envstore::get(n);
        if (v && !v->empty()) return *v;
    }
    return {};
}

// Proxies follow curl's own environment rules, read through the environment store so
// that curl never calls getenv while the GUI thread may be changing the environment.
void apply_proxy_settings(CURL* easy, const std::string& scheme, std::string& proxy,
                          std::string& no_proxy) {
    // The scheme's own variable wins over all_proxy. For plain http only the lowercase name is
    // read, as curl does, because CGI servers fill HTTP_PROXY from a request header.
    proxy =
        scheme == "https" ? env_first({"https_proxy", "HTTPS_PROXY"}) : env_first({"http_proxy"});
    if (proxy.empty()) proxy = env_first({"all_proxy", "ALL_PROXY"});
    no_proxy = env_first({"no_proxy", "NO_PROXY"});
    // Both options are set even when the strings are empty: to curl an empty string means "no
    // proxy" or "no exceptions", while leaving the option unset would send it to the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
}

// The floor of 1 matters because curl reads 0 as "use the default" or "no limit". The ceiling
// matters where long is narrower than the millisecond count.
long clamp_ms(std::chrono::milliseconds ms) {
    auto v = ms.count();
    if (v < 1) return 1;
    if (v > std::numeric_limits<long>::max()) return std::numeric_limits<long>::max();
    return static_cast<long>(v);
}

// The cancel waker and the destructor meet here, so a wake-up never reaches a multi
// handle that is being cleaned up.
struct WakeTarget {
    std::mutex mu;
    // Null until the transfer is set up and again once the response is being destroyed; a wake-up
    // that finds null does nothing.
    CURLM* multi = nullptr;
};

}  // namespace

// All the state of one transfer. curl's callbacks hold a raw pointer to this object, so it must
// keep its address: it lives behind a unique_ptr, and moving an HttpResponse moves only that
// pointer.
struct HttpResponse::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    // curl does not copy CURLOPT_POSTFIELDS data, so the body has to stay here, unchanged, for as
    // long as the transfer may send it.
    std::string request_body;
    std::string proxy, no_proxy;

    std::optional<runtime::CancelHandle> cancel;
    // Shared with the registered waker, whose copy keeps the mutex alive even if it is still being
    // called while this object goes away.
    std::shared_ptr<WakeTarget> wake = std::make_shared<WakeTarget>();
    // Zero means that no waker was registered, and the destructor then removes none.
    uint64_t waker_id = 0;

    std::chrono::milliseconds read_timeout{0};
    // Time of the last header line or body data. The read timeout is measured from here, so it
    // limits the gap between arrivals and not the whole transfer.
    Clock::time_point last_activity = Clock::now();

    bool head_complete = false;
    int status = 0;
    HttpHeaders headers;
    std::optional<uint64_t> content_length;

    // Body bytes that curl has delivered and the caller has not yet taken. Some may already be
    // here when `send` returns, since one round of work can bring the head and the start of the
    // body together.
    std::string pending;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool read_timed_out = false;
    ArrivalObserver observer;

    // The order matters. The waker is removed and its target cleared under the lock before the
    // multi handle is freed, so a late cancel cannot touch it. The easy handle leaves the multi
    // handle before either is cleaned up, and the header list goes last because curl refers to it
    // without copying.
    ~Impl() {
        if (cancel && waker_id != 0) cancel->remove_waker(waker_id);
        {
            std::lock_guard lock(wake->mu);
            wake->multi = nullptr;
        }
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (header_list) curl_slist_free_all(header_list);
    }

    bool cancelled() const { return cancel && cancel->is_cancelled(); }

    // Appends, because one curl_multi_perform can call this several times. It runs on the thread
    // that drives the transfer, and so does the observer. Returning anything other than the byte
    // count would make curl abort the transfer.
    static size_t on_write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->pending.append(data, n);
        self->last_activity = Clock::now();
        if (self->observer && n > 0) self->observer(self->last_activity);
        return n;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->last_activity = Clock::now();
        // Lines after the final head still count as activity but no longer change the stored
        // headers.
        if (self->head_complete) return n;  // trailers
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line starts a new head, so the fields of an interim answer such as 103
            // are dropped and only the final head's fields remain.
            self->headers.clear();
        } else if (line.empty()) {
            // An empty line ends a head. A 1xx code leaves the head incomplete and the wait goes
            // on: with 103 followed by 200, only the second empty line completes it.
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                self->head_complete = true;
                self->status = static_cast<int>(code);
                curl_off_t len = -1;
                // curl reports -1 when the length is unknown, and content_length then stays empty.
                if (curl_easy_getinfo(self->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) ==
                        CURLE_OK &&
                    len >= 0) {
                    self->content_length = static_cast<uint64_t>(len);
                }
            }
        } else {
            auto colon = line.find(':');
            // A line without a colon is ignored. Otherwise spaces and tabs around the value are
            // trimmed, so "ETag: \t abc " is stored as "ETag" and "abc".
            if (colon != std::string_view::npos) {
                auto value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.remove_suffix(1);
                self->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
        }
        return n;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        // A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
        // `send` and `next_chunk_into` turn into a Cancelled error.
        return self->cancelled() ? 1 : 0;
    }

    // One round of work: lets curl run, then notes whether the transfer finished.
    void perform() {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        // The message queue is emptied in every round; the final result of the transfer arrives
        // only through it.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
            }
        }
    }

    // Waits for socket activity, curl's own timers, a cancel or the read timeout.
    void wait() {
        auto idle = Clock::now() - last_activity;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(read_timeout - idle);
        // The cast drops fractions of a millisecond, so one is added to avoid waking just short of
        // the limit. With a 30 s timeout and 2 s idle, 28001 is cut to 1000; with the limit
        // already passed, the value rises to 1. The loop therefore looks again at least about once
        // a second.
        long timeout = std::clamp<long>(static_cast<long>(left.count()) + 1, 1, 1000);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout), nullptr);
    }

    bool read_timeout_passed() const { return Clock::now() - last_activity > read_timeout; }

    std::string failure_text() const {
        // The timeout that this code detects itself comes first, as curl knows nothing of it. Next
        // comes curl's detailed message, and its general text for the code only when the buffer is
        // empty.
        if (read_timed_out) {
            return "Operation timed out: no data for " + std::to_string(read_timeout.count()) +
                   " milliseconds";
        }
        if (error_buffer[0] != '\0') return error_buffer;
        return curl_easy_strerror(result);
    }
};

HttpRequest HttpRequest::get(Url url) {
    HttpRequest r;
    r.method = "GET";
    r.url = std::move(url);
    return r;
}

HttpRequest HttpRequest::post(Url url, std::string body, std::string content_type) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    // The content type is an ordinary header entry, so `send` checks it for line breaks like the
    // others.
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

// A moved-from response holds no state, so neither this nor the other members may be called on it.
int HttpResponse::status() const {
    return impl_->status;
}
const HttpHeaders& HttpResponse::headers() const {
    return impl_->headers;
}
std::optional<uint64_t> HttpResponse::content_length() const {
    return impl_->content_length;
}

// Names match without regard to ASCII case. When a header is repeated, the first one received is
// returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : impl_->headers) {
        if (text::ascii_iequals(k, name)) return v;
    }
    return std::nullopt;
}

// Wraps `next_chunk_into` with a fresh string. A value is the next piece, an empty optional is the
// normal end of the body, and an error means that the transfer broke or was cancelled.
Result<std::optional<std::string>, BodyError> HttpResponse::next_chunk() {
    std::string out;
    auto got = next_chunk_into(out);
    if (!got.ok()) return Err(std::move(got).error());
    if (!got.value()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(out));
}

Result<bool, BodyError> HttpResponse::next_chunk_into(std::string& out) {
    Impl& s = *impl_;
    for (;;) {
        // Tested before `done` and before the cancel, so bytes already received are handed over
        // first and the end, failure or cancel is reported by a later call.
        if (!s.pending.empty()) {
            // The caller's old buffer becomes the next one curl writes into.
            out.clear();
            out.swap(s.pending);
            return true;
        }
        if (s.done) {
            // `done` stays set, so calling again after the end or after a failure gives the same
            // answer without running curl.
            if (s.result == CURLE_OK && !s.read_timed_out) return false;
            // The abort code counts as a cancel only if the handle confirms it; otherwise it is
            // reported as a transport failure.
            if (s.result == CURLE_ABORTED_BY_CALLBACK && s.cancelled()) {
                return Err(BodyError{BodyError::Kind::Cancelled, "cancelled"});
            }
            return Err(BodyError{BodyError::Kind::Transport, s.failure_text()});
        }
        if (s.cancelled()) return Err(BodyError{BodyError::Kind::Cancelled, "cancelled"});
        s.perform();
        // Back to the top, where new data and the end of the transfer are handled in one place.
        // The timeout is tested only after a round that brought neither, so data that reached the
        // socket while the caller was busy is still delivered.
        if (!s.pending.empty() || s.done) continue;
        if (s.read_timeout_passed()) {
            // curl has not ended this transfer, so its end is recorded by hand and the top of the
            // loop reports it with the timeout text.
            s.read_timed_out = true;
            s.done = true;
            s.result = CURLE_OPERATION_TIMEDOUT;
            continue;
        }
        s.wait();
    }
}

Result<HttpResponse, SendError> HttpClient::send(const HttpRequest& request,
                                                 const runtime::CancelHandle* cancel) const {
    auto failed = [](std::string m) {
        return Err(SendError{SendError::Kind::Failed, std::move(m)});
    };
    if (!curl_ready()) return failed("não foi possível criar o cliente HTTP seguro");
    // Headers are checked before any handle is created, so a refused request opens no connection.
    for (const auto& h : request.headers) {
        if (!header_is_clean(h)) return failed("invalid header");
    }
    // From here on, every early return destroys `impl`, which frees whatever has been created so
    // far; its destructor accepts handles that are still null.
    auto impl = std::make_unique<HttpResponse::Impl>();
    auto& s = *impl;
    s.easy = curl_easy_init();
    s.multi = curl_multi_init();
    if (!s.easy || !s.multi) return failed("não foi possível criar o cliente HTTP seguro");
    s.read_timeout = settings_.read_timeout;
    s.observer = options_.on_body_bytes;
    // The response keeps its own copy of the handle, because a cancel must still work while the
    // body is read, long after this call has returned.
    if (cancel) s.cancel = *cancel;

    CURL* e = s.easy;
    const std::string href = request.url.href();
    curl_easy_setopt(e, CURLOPT_URL, href.c_str());
    // Other schemes are refused by curl itself. Redirect following is left at curl's default, off,
    // so a 3xx answer is returned to the caller as it is.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    // A zero total deadline is a transfer client's "no deadline" (curl's own 0).
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     settings_.total_timeout.count() == 0 ? 0L : clamp_ms(settings_.total_timeout));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(settings_.connect_timeout));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.error_buffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpResponse::Impl::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &s);
    // curl leaves the progress callback switched off by default; without this line on_progress
    // would never run and a cancel could not abort from inside curl.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (!options_.ca_file.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
        // Clears the default certificate directory, so that it does not add authorities to those
        // in the given file.
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    apply_proxy_settings(e, request.url.scheme(), s.proxy, s.no_proxy);

    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        // The request belongs to the caller and may be gone while the response is still in use, so
        // the transfer gets its own copy. Its size is given explicitly, which lets the body
        // contain NUL bytes.
        s.request_body = request.body;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.request_body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(s.request_body.size()));
    } else if (request.method == "HEAD") {
        // Tells curl that no body follows. Merely naming the method HEAD would leave it waiting
        // for the announced length.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        s.request_body = request.body;
        // Replaces only the method word. Setting a body below makes curl build a POST-like
        // request, which then goes out under this name; without a body it is built like a GET.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!s.request_body.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.request_body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(s.request_body.size()));
        }
    }
    for (const auto& [k, v] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        // The list copies the text, so the local line may go out of scope.
        s.header_list = curl_slist_append(s.header_list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a larger body.
    s.header_list = curl_slist_append(s.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.header_list);

    curl_multi_add_handle(s.multi, s.easy);
    // Set before the waker is registered, while no other thread can know this target, so the lock
    // is not needed yet.
    s.wake->multi = s.multi;
    if (cancel) {
        auto target = s.wake;
        // The waker captures the shared target and not the response. Called after the response is
        // gone, it finds a null handle and does nothing.
        s.waker_id = cancel->add_waker([target] {
            std::lock_guard lock(target->mu);
            if (target->multi) curl_multi_wakeup(target->multi);
        });
    }

    // Restarts the idle clock, so the time spent on set-up does not count towards the read
    // timeout.
    s.last_activity = Clock::now();
    for (;;) {
        // Tested before the first round too, which catches a cancel made before the waker was
        // registered.
        if (s.cancelled()) return Err(SendError{SendError::Kind::Cancelled, "cancelled"});
        s.perform();
        // Tested before `done`: a short response can finish in one round and still be returned
        // normally, with its body in `pending`. A failure that comes after the head is left for
        // `next_chunk_into` to report.
        if (s.head_complete) break;
        if (s.done) {
            if (s.result == CURLE_ABORTED_BY_CALLBACK && s.cancelled()) {
                return Err(SendError{SendError::Kind::Cancelled, "cancelled"});
            }
            if (s.result != CURLE_OK) return failed(s.failure_text());
            // The transfer ended well without on_header completing a head, so the status is taken
            // from curl and content_length stays empty.
            long code = 0;
            curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &code);
            s.status = static_cast<int>(code);
            s.head_complete = true;
            break;
        }
        // No response exists yet to carry the failure, so it is returned here and the transfer is
        // torn down with `impl`.
        if (s.read_timeout_passed()) {
            s.read_timed_out = true;
            return failed(s.failure_text());
        }
        s.wait();
    }
    return HttpResponse(std::move(impl));
}

Result<HttpClient, std::string> build_http_client(std::chrono::nanoseconds limit,
                                                  HttpClientOptions options) {
    if (!curl_ready()) return Err(std::string("não foi possível criar o cliente HTTP seguro"));
    using std::chrono::milliseconds;
    // Whole milliseconds, rounded up, so a limit never shrinks to curl's "no limit" 0.
    auto total = std::chrono::ceil<milliseconds>(std::max(limit, std::chrono::nanoseconds(1)));
    HttpClient c;
    c.settings_.total_timeout = total;
    // Connecting may take at most 10 s of the total: a 30 s limit allows 10 s, a 5 s limit allows
    // all 5 s. The read gap below equals the total, so a silent server is not cut off before the
    // overall limit.
    c.settings_.connect_timeout = std::min<milliseconds>(total, std::chrono::seconds(10));
    c.settings_.read_timeout = total;
    c.settings_.user_agent = std::string(kUserAgent);
    c.options_ = std::move(options);
    return c;
}

Result<HttpClient, std::string> build_transfer_http_client(std::chrono::milliseconds connect,
                                                           std::chrono::milliseconds read_gap,
                                                           HttpClientOptions options) {
    if (!curl_ready()) return Err(std::string("não foi possível criar o cliente HTTP seguro"));
    HttpClient c;
    // Zero switches the overall deadline off in `send`. A long download may then run for as long
    // as data keeps arriving within the read gap, while the connection attempt keeps its own
    // limit. Both of those are raised to at least 1 ms.
    c.settings_.total_timeout = std::chrono::milliseconds(0);
    c.settings_.connect_timeout = std::max(connect, std::chrono::milliseconds(1));
    c.settings_.read_timeout = std::max(read_gap, std::chrono::milliseconds(1));
    c.settings_.user_agent = std::string(kUserAgent);
    c.options_ = std::move(options);
    return c;
}

// Takes the response by value, so the transfer is closed when this returns, whether or not the
// body was read to its end. An error discards what had been read.
Result<std::string, std::string> read_body_bounded(HttpResponse response, uint64_t limit) {
    if (limit == 0) return Err(std::string("limite de resposta inválido"));
    std::string body;
    if (auto len = response.content_length()) {
        // An announced length above the limit fails before any body is read. The length may be
        // absent or unlike what arrives, so the loop below counts the real bytes as well.
        if (*len > limit) return Err(std::string("resposta remota excede o limite local"));
        body.reserve(static_cast<size_t>(std::min(*len, limit)));
    }
    for (;;) {
        auto chunk = response.next_chunk();
        if (!chunk) return Err(std::string("falha ao ler resposta remota"));
        if (!*chunk) return body;
        const auto& data = **chunk;
        // Written as a subtraction so that the sum cannot overflow, and the first test keeps that
        // subtraction from going below zero. With a limit of 100, 80 bytes held and a piece of 30,
        // 80 is more than 70 and the body is refused; exactly 100 bytes are accepted.
        if (data.size() > limit || body.size() > limit - data.size()) {
            return Err(std::string("resposta remota excede o limite local"));
        }
        body += data;
    }
}

// The views point at string literals, so they stay valid for the whole run. Codes that are not
// listed, such as 299 or 306, give none.
std::optional<std::string_view> status_reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return std::nullopt;
    }
}

// 404 gives "HTTP 404 Not Found"; an unlisted code keeps its number, as in "HTTP 299 <unknown
// status code>".
std::string http_status_text(int status) {
    auto phrase = status_reason_phrase(status);
    return "HTTP " + std::to_string(status) + " " +
           std::string(phrase ? *phrase : "<unknown status code>");
}

}  // namespace tarnvik::ai::endpoint
