/*
 * Runs a loopback HTTP or HTTPS server on cpp-httplib whose answers a test scripts, and generates
 * the certificates for the HTTPS form. Every request goes through State::handle, which records it,
 * picks a handler by method and path and passes the StubResponse to respond, which turns it into a
 * streamed, ranged, cut or plain answer. Server threads and the test share State: its mutex guards
 * routes, records and close counts, and its condition variable wakes the wait_for calls. Streams
 * poll the connection between chunks, so a client that leaves is noticed while nothing is being
 * written.
 */
#include "support/http_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarnvik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII letters only, by adding 32 to 'A'..'Z', so the result does not depend on the locale.
// Going through unsigned char keeps bytes above 127 from comparing as negative values.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" against a body of `size` bytes. Returns [first,
// last] or none when unsatisfiable; `parsed` is false for a form this server ignores.
std::optional<std::pair<size_t, size_t>> parse_range(std::string_view v, size_t size,
                                                     bool& parsed) {
    // Stays false on each early return up to the point where the form is accepted. The caller
    // relies on the difference: none with `parsed` false sends the whole body, none with `parsed`
    // true becomes a 416.
    parsed = false;
    if (v.substr(0, 6) != "bytes=") return std::nullopt;
    v.remove_prefix(6);
    // A list of several ranges is left unparsed, so the client gets the full body instead of a
    // multipart answer.
    if (v.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view s, uint64_t& out) {
        if (s.empty()) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<uint64_t>(c - '0');
            // Capping at 2^50 after each digit means the next multiplication by ten cannot
            // overflow 64 bits. A larger number counts as an unknown form, so the header is
            // ignored.
            if (out > (uint64_t{1} << 50)) return false;
        }
        return true;
    };
    uint64_t a = 0, b = 0;
    auto first = v.substr(0, dash), last = v.substr(dash + 1);
    // Suffix form: the last `b` bytes. With size 10, "bytes=-4" gives [6, 9], and "bytes=-50" is
    // clamped to 10 and gives [0, 9]. Zero bytes, or an empty body, cannot be satisfied.
    if (first.empty()) {
        if (!num(last, b)) return std::nullopt;
        parsed = true;
        if (b == 0 || size == 0) return std::nullopt;
        b = std::min<uint64_t>(b, size);
        return std::make_pair(static_cast<size_t>(size - b), size - 1);
    }
    if (!num(first, a)) return std::nullopt;
    if (!last.empty() && !num(last, b)) return std::nullopt;
    parsed = true;
    if (last.empty()) b = size == 0 ? 0 : size - 1;
    // Must come before the clamp below: an empty body always fails `a >= size`, so `size - 1`
    // cannot wrap there. With size 10, "bytes=2-50" passes and is clamped to [2, 9], while
    // "bytes=10-" is unsatisfiable.
    if (a >= size || b < a) return std::nullopt;
    b = std::min<uint64_t>(b, size - 1);
    return std::make_pair(static_cast<size_t>(a), static_cast<size_t>(b));
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return std::nullopt;
}

// The type travels as an ordinary header; respond takes it out again, because httplib wants it
// together with the body.
StubResponse StubResponse::text(int status, std::string body, std::string content_type) {
    StubResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

StubResponse StubResponse::json(int status, std::string body) {
    return text(status, std::move(body), "application/json");
}

// The gap also precedes the first chunk: three chunks with a 10 ms gap end no sooner than 30 ms
// after the stream starts. The status stays at its default of 200.
StubResponse StubResponse::sse(std::vector<std::string> chunks, std::chrono::milliseconds gap) {
    StubResponse r;
    r.streamed = true;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    for (auto& c : chunks) r.chunks.push_back(BodyChunk{std::move(c), gap});
    return r;
}

// `mu` guards the routes, fallback, requests and close data, which the test and the server threads
// both touch. `port` and `tls` are set during construction and only read afterwards. `stopping` is
// atomic because the wait loops read it without the lock.
struct HttpStandIn::State {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    bool tls = false;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    Handler fallback;
    std::vector<RecordedRequest> requests;
    size_t client_closes = 0;
    std::optional<Clock::time_point> last_close;
    std::atomic<bool> stopping{false};

    void record_close() {
        {
            std::lock_guard lock(mu);
            ++client_closes;
            last_close = Clock::now();
        }
        // Notifies after the lock is released, so a woken waiter can take the mutex at once.
        cv.notify_all();
    }

    // Sleeps `d` in short steps; false as soon as the client is gone (or the server stops).
    bool wait_while_connected(httplib::DataSink& sink, std::chrono::milliseconds d) {
        auto until = Clock::now() + d;
        for (;;) {
            // A server shutting down ends the wait without record_close, so teardown never counts
            // as a client leaving.
            if (stopping) return false;
            // Checked before the deadline, so even a zero delay looks at the connection once
            // before the next write.
            if (!sink.is_writable()) {
                record_close();
                return false;
            }
            if (Clock::now() >= until) return true;
            std::this_thread::sleep_for(std::min<Clock::duration>(2ms, until - Clock::now()));
        }
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // httplib would slice every answer by the Range header on its own; ranges are this
        // server's decision (StubResponse::serve_ranges).
        const_cast<httplib::Request&>(req).ranges.clear();

        // The copy is taken before the handler runs and stored before any delay, so
        // wait_for_requests can return while the answer is still being held back.
        RecordedRequest rec;
        rec.method = req.method;
        rec.target = req.target;
        auto q = req.target.find('?');
        // Without a "?", `q` is npos and substr returns the whole target. "/a?" and "/a" both give
        // an empty query; only `target` tells them apart.
        rec.path = req.target.substr(0, q);
        rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        for (const auto& [k, v] : req.headers) {
            // httplib adds these for its own bookkeeping; they were not sent.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
                continue;
            rec.headers.emplace_back(k, v);
        }
        rec.body = req.body;

        Handler h;
        {
            std::lock_guard lock(mu);
            requests.push_back(rec);
            // HEAD is looked up as GET first, so a GET route answers both; a route registered for
            // HEAD is reached only when that path has no GET route. The handler still sees "HEAD"
            // in the recorded method.
            auto it =
                routes.find({rec.method == "HEAD" ? std::string("GET") : rec.method, rec.path});
            if (it == routes.end()) it = routes.find({rec.method, rec.path});
            if (it != routes.end()) {
                h = it->second;
            } else {
                h = fallback;
            }
        }
        cv.notify_all();
        // Runs on a copy of the handler with the mutex free, so a handler may itself call
        // requests() or on() without deadlock, and replacing a route does not disturb a call in
        // progress.
        StubResponse r = h ? h(rec) : StubResponse::text(404, "not found");
        // Sleeps at most 2 ms at a time so that the destructor can cut a long head delay short.
        // Unlike the stream waits, this loop does not check whether the client is still there.
        for (auto until = Clock::now() + r.head_delay; Clock::now() < until && !stopping;) {
            std::this_thread::sleep_for(std::min<Clock::duration>(2ms, until - Clock::now()));
        }
        respond(rec, std::move(r), res);
    }

    void respond(const RecordedRequest& rec, StubResponse r, httplib::Response& res) {
        std::string content_type = "application/octet-stream";
        res.status = r.status;
        for (const auto& [k, v] : r.headers) {
            // Kept aside and handed to httplib with the body below; setting it here as well could
            // send it twice. Other headers are passed on one by one, in the order given.
            if (iequals(k, "Content-Type")) {
                content_type = v;
            } else {
                res.set_header(k, v);
            }
        }
        if (r.streamed) {
            // httplib calls the provider after this function has returned, so the response has to
            // live on the heap, owned by the lambda. The `this` it captures stays valid because
            // the destructor joins the server thread before State goes.
            auto shared = std::make_shared<StubResponse>(std::move(r));
            res.set_chunked_content_provider(content_type, [this, shared](size_t,
                                                                          httplib::DataSink& sink) {
                for (const auto& chunk : shared->chunks) {
                    if (!wait_while_connected(sink, chunk.delay_before)) return false;
                    // A failed write means the client left between the connection check and the
                    // write, so it is counted as a close too.
                    if (!sink.write(chunk.bytes.data(), chunk.bytes.size())) {
                        record_close();
                        return false;
                    }
                }
                if (shared->hold_open.count() > 0 && !wait_while_connected(sink, shared->hold_open))
                    return false;
                // Returning false without done() leaves out the terminating chunk, so the client
                // sees a broken body. This cut is the server's own and is not counted in
                // client_closes.
                if (shared->cut_stream) return false;
                sink.done();
                return true;
            });
            return;
        }
        std::string body = std::move(r.body);
        if (r.serve_ranges && r.status == 200) {
            if (auto range = rec.header("Range")) {
                bool parsed = false;
                auto span = parse_range(*range, body.size(), parsed);
                // A well-formed range outside the body. Returning here also skips `cut_after`.
                if (parsed && !span) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                    res.set_content("", content_type);
                    return;
                }
                if (span) {
                    res.status = 206;
                    res.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                        std::to_string(span->second) + "/" +
                                                        std::to_string(body.size()));
                    // `last` is inclusive, hence the + 1: [2, 5] of a 10-byte body sends 4 bytes
                    // under "bytes 2-5/10". The total in the header is taken before the body is
                    // replaced by the slice.
                    body = body.substr(span->first, span->second - span->first + 1);
                }
            }
        }
        // Applies to what is left after range slicing, so the cut counts from the start of the
        // slice. A cut at or beyond the end has no effect and the body goes out whole.
        if (r.cut_after && *r.cut_after < body.size()) {
            auto shared = std::make_shared<std::string>(std::move(body));
            size_t cut = *r.cut_after;
            // Declares the full length but delivers only `cut` bytes. With 10 bytes and a cut of
            // 4, the client reads Content-Length 10, gets 4 bytes and then loses the connection,
            // because the provider returns false.
            res.set_content_provider(shared->size(), content_type,
                                     [shared, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset < cut)
                                             sink.write(shared->data() + offset, cut - offset);
                                         return false;
                                     });
            return;
        }
        res.set_content(std::move(body), content_type);
    }

    void start() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        };
        // One catch-all per method: matching is done in handle at request time, so routes may be
        // added while the server runs. httplib sends HEAD requests to the Get handlers, so HEAD
        // needs no line of its own.
        server->Get(".*", handler);
        server->Post(".*", handler);
        server->Put(".*", handler);
        server->Patch(".*", handler);
        server->Delete(".*", handler);
        server->Options(".*", handler);
        // Binding happens on the caller's thread, so the port is known and a failure can throw
        // from the constructor before any thread exists.
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("stand-in server could not bind 127.0.0.1");
        // Only the accept loop moves to the thread. The wait that follows keeps the constructor
        // from returning before the server runs.
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(1ms);
    }
};

HttpStandIn::HttpStandIn() : state_(std::make_shared<State>()) {
    state_->server = std::make_unique<httplib::Server>();
    state_->start();
}

HttpStandIn::HttpStandIn(const TlsFiles& tls) : state_(std::make_shared<State>()) {
    auto s = std::make_unique<httplib::SSLServer>(tls.server_cert.c_str(), tls.server_key.c_str());
    // SSLServer does not throw on an unusable certificate or key; it only reports itself invalid,
    // so this is the place where bad files surface.
    if (!s->is_valid())
        throw std::runtime_error("stand-in TLS server could not load its certificate");
    state_->server = std::move(s);
    state_->tls = true;
    state_->start();
}

HttpStandIn::~HttpStandIn() {
    // Set before stop() so that streams and head delays still waiting give up within a few
    // milliseconds; otherwise the join would last as long as the longest `hold_open`.
    state_->stopping = true;
    state_->server->stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int HttpStandIn::port() const {
    return state_->port;
}

std::string HttpStandIn::base_url() const {
    return std::string(state_->tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(state_->port);
}

void HttpStandIn::on(std::string method, std::string path, StubResponse response) {
    auto shared = std::make_shared<StubResponse>(std::move(response));
    // Each request gets its own copy, since respond moves the body out of the response it is
    // given.
    on(std::move(method), std::move(path), [shared](const RecordedRequest&) { return *shared; });
}

void HttpStandIn::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(state_->mu);
    state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpStandIn::fallback(Handler handler) {
    std::lock_guard lock(state_->mu);
    state_->fallback = std::move(handler);
}

std::vector<RecordedRequest> HttpStandIn::requests() const {
    std::lock_guard lock(state_->mu);
    return state_->requests;
}

size_t HttpStandIn::request_count() const {
    std::lock_guard lock(state_->mu);
    return state_->requests.size();
}

bool HttpStandIn::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mu);
    // The condition is tested before sleeping, so requests that arrived earlier count. Returns
    // false if the timeout passes first.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

size_t HttpStandIn::client_closes() const {
    std::lock_guard lock(state_->mu);
    return state_->client_closes;
}

bool HttpStandIn::wait_for_client_close(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->client_closes >= n; });
}

std::optional<std::chrono::steady_clock::time_point> HttpStandIn::last_client_close() const {
    std::lock_guard lock(state_->mu);
    return state_->last_close;
}

// ---- throwaway certificates ----------------------------------------------------------

namespace {

// One deleter with an overload per OpenSSL type, so a single class serves all the unique_ptr
// aliases here.
struct Deleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys behind "hash" and "keyid": the subject's public key must
    // already be set, and the issuer must already carry its key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Deleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension");
    // X509_add_ext stores a duplicate, so `ext` is still freed here; -1 appends it at the end.
    check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// Returns an unsigned certificate without an issuer name; the caller sets the issuer, adds
// extensions and signs, in that order.
CertPtr new_cert(EVP_PKEY* key, const char* cn) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit so that the serial fits in 16 bytes as a positive DER integer, without a
    // leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starts an hour in the past to tolerate small clock differences; the certificate expires
    // after a day.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    return cert;
}

// Writes the certificate if there is one, otherwise the private key, unencrypted since no cipher
// is passed. The file is closed before the result is checked, so a throw leaves no open handle.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "open output file");
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    check(ok, "write PEM");
}

}  // namespace

TlsFiles make_test_certificates(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr srv_key(EVP_EC_gen("P-256"));
    check(ca_key && srv_key, "key generation");

    CertPtr ca = new_cert(ca_key.get(), "Tarnvik test CA");
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names and extensions set above.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

    CertPtr srv = new_cert(srv_key.get(), "127.0.0.1");
    // Must equal the CA's subject, or a client could not link this certificate to the CA it
    // trusts.
    X509_set_issuer_name(srv.get(), X509_get_subject_name(ca.get()));
    add_ext(srv.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(srv.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(srv.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // Clients match the host against these entries, so the literal IP in base_url needs an IP
    // entry; a DNS entry would not cover it.
    add_ext(srv.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    add_ext(srv.get(), ca.get(), NID_subject_key_identifier, "hash");
    add_ext(srv.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(srv.get(), ca_key.get(), EVP_sha256()) > 0, "sign server certificate");

    // The CA's private key is not among the files: it is freed on return, so nothing more can be
    // signed with this CA.
    TlsFiles files{dir / "test-ca.pem", dir / "server.pem", dir / "server-key.pem"};
    write_pem(files.ca_cert, ca.get(), nullptr);
    write_pem(files.server_cert, srv.get(), nullptr);
    write_pem(files.server_key, nullptr, srv_key.get());
    return files;
}

}  // namespace tarnvik::testing
