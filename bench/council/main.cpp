// The council engine's own cost over the HTTP requests it makes, and how fast a cancel
// closes a round's transfers.
//
//   bench_council BASE_URL
//       one deliberation with seats A, B, A, B on two keyless OpenAI-compatible brains at
//       BASE_URL ("http://127.0.0.1:8080/v1"), models bench-a and bench-b, budgets from the
//       environment; prints calls, events, consensus (1/0) and run_ms.
//   bench_council
//       serves itself on loopback, answering every request at once with a vote of 90:
//       run_ms (median of 20 deliberations), baseline_ms (the same nine requests, 4 + 4 + 1
//       at a time, sent with the HTTP client), overhead_ratio; then, with every answer held
//       open, cancel_ms (cancel to the fourth connection closed), cancel_baseline_ms (one
//       plain transfer cancelled alike), cancel_ratio and closed (connections closed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/council/deliberation.hpp"
#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/http_client.hpp"
#include "runtime/pool.hpp"
#include "support/http_server.hpp"

using namespace tarnvik;
using namespace tarnvik::ai;
using Clock = std::chrono::steady_clock;

namespace {

// An even number, so that each side goes first in ten of the twenty turns.
constexpr int kRuns = 20;
constexpr int kCancelRuns = 10;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy to sort, leaving the caller's order alone. For 20 values it averages v[9] and
// v[10]; an empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0.0;
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Answers every request with a response head and the start of a body, then holds the
// connection open; sees a client's close the moment it happens (poll on every socket), so
// the cancel figures are not blurred by a polling interval.
class HeldOpenServer {
  public:
    HeldOpenServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port 0 lets the kernel choose a free port; getsockname below reads back which one, for
        // base_url.
        addr.sin_port = 0;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 64) != 0) {
            std::perror("bind");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The loop polls with no timeout, so the destructor needs a descriptor of its own to wake
        // it.
        if (::pipe(wake_) != 0) std::exit(1);
        // Started last, because the loop uses the listening socket and the pipe at once. The
        // members declared after thread_ are already constructed by the time this body runs.
        thread_ = std::thread([this] { loop(); });
    }
    ~HeldOpenServer() {
        // The flag is set before the byte is written, so the loop finds it set when the byte wakes
        // it.
        stopping_ = true;
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        // clients_ has no lock and belongs to the loop's thread, so it may be touched here only
        // after the join.
        for (auto& c : clients_) ::close(c.fd);
        ::close(listen_fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    // n counts every request since the server started, not since the last call, so callers keep a
    // running total. The wait ends after ten seconds even if the count was not reached.
    void wait_for_requests(size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_ >= n; });
    }
    // The instant of the n-th close.
    Clock::time_point wait_for_closes(size_t n) {
        // What comes back is the latest close, which is the n-th as long as no further held client
        // has closed by the time this wakes.
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closes_ >= n; });
        return last_close_;
    }
    size_t closes() {
        std::lock_guard lock(mu_);
        return closes_;
    }

  private:
    struct Client {
        int fd = -1;
        // Request bytes received so far; a request may arrive in several pieces.
        std::string in;
        // True once the unfinished answer has been sent. Only the close of such a client is
        // counted.
        bool held = false;
    };
    void loop() {
        std::vector<pollfd> fds;
        char buf[65536];
        while (!stopping_) {
            // Rebuilt on each turn: slot 0 is the wake pipe, slot 1 the listener, and slot i from
            // 2 on is clients_[i - 2].
            fds.clear();
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({listen_fd_, POLLIN, 0});
            for (auto& c : clients_) fds.push_back({c.fd, POLLIN | POLLRDHUP, 0});
            // A failed poll, such as one interrupted by a signal, is simply tried again.
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            // Taken before any accept or recv, so the time spent on this turn's other sockets does
            // not count towards a close. Closes seen in one turn share this instant.
            const auto now = Clock::now();
            if (fds[1].revents & POLLIN) {
                int fd = ::accept(listen_fd_, nullptr, nullptr);
                // The new client has no slot in fds yet. The loop below stops at fds.size(), so it
                // is first read on the next turn.
                if (fd >= 0) clients_.push_back({fd, {}, false});
            }
            // Removal waits until all slots are handled, since erasing at once would break the
            // match between fds[i] and clients_[i - 2].
            std::vector<size_t> gone;
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                Client& c = clients_[i - 2];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                // Zero is an orderly close and a negative value an error such as a reset; both end
                // the client.
                if (n <= 0) {
                    gone.push_back(i - 2);
                    if (c.held) {
                        std::lock_guard lock(mu_);
                        ++closes_;
                        last_close_ = now;
                        cv_.notify_all();
                    }
                    continue;
                }
                // Bytes from a client already answered are read and dropped; left in the socket
                // they would make poll return again and again.
                if (c.held) continue;
                c.in.append(buf, static_cast<size_t>(n));
                const auto head_end = c.in.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                // Without a Content-Length header in the head the body counts as empty. The 16
                // below is the length of "Content-Length: ", and stoul stops at the end of the
                // digits.
                size_t length = 0;
                const auto cl = c.in.find("Content-Length: ");
                if (cl != std::string::npos && cl < head_end)
                    length = std::stoul(c.in.substr(cl + 16));
                // The 4 is the blank line that ends the head: with head_end at 100 and a length of
                // 50, the request is complete at 154 bytes.
                if (c.in.size() < head_end + 4 + length) continue;
                // The chunk size b is hexadecimal for the 11 bytes of {"choices": that follow. No
                // closing zero-length chunk is sent, so the client goes on waiting for the rest.
                static const std::string kHead =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\n\r\nb\r\n{\"choices\":\r\n";
                (void)!::send(c.fd, kHead.data(), kHead.size(), MSG_NOSIGNAL);
                c.held = true;
                // Counted only after the answer is sent, so a caller woken by wait_for_requests
                // knows that the transfer is open.
                std::lock_guard lock(mu_);
                ++requests_;
                cv_.notify_all();
            }
            // Erases from the back so that the remaining indexes stay right: with 1 and 3 gone,
            // removing 3 first leaves 1 where it was.
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                ::close(clients_[*it].fd);
                clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<Client> clients_;  // the loop's own
    std::mutex mu_;
    std::condition_variable cv_;
    // Both are guarded by mu_ and only grow; nothing sets them back between runs.
    size_t requests_ = 0, closes_ = 0;
    Clock::time_point last_close_;
};

BrainEntry brain(const std::string& base, const std::string& id, const std::string& model) {
    return BrainEntry{id, "Bench " + id, model, "custom:" + id,
                      transport::OpenAiCompatible{base, ""}};
}

council::CouncilRequest bench_request(const std::string& base) {
    council::CouncilRequest r;
    r.run_id = "bench";
    auto a = brain(base, "a", "bench-a"), b = brain(base, "b", "bench-b");
    // Four seats on two brains, so each model gets two requests in a round.
    r.routes = {a, b, a, b};
    r.brief = "Como organizar a migração do banco de dados sem parar o serviço?";
    // The budget comes from the environment, so figures from two runs compare only under the same
    // settings.
    r.budget = council::council_budget_from_env();
    return r;
}

struct RunFigures {
    uint64_t calls = 0;
    size_t events = 0;
    bool consensus = false;
    double run_ms = 0.0;
};

// Reads the stream to its end, so run_ms covers building the request, the whole deliberation and
// the handling of its events.
RunFigures deliberate_once(const std::string& base) {
    RunFigures f;
    const auto t0 = Clock::now();
    auto stream = council::council_deliberate(bench_request(base));
    // Calls are taken from a Report or from a Failed event. Consensus is set only by a Report, so
    // a failed run shows 0.
    while (auto e = stream.next()) {
        ++f.events;
        if (auto* rep = std::get_if<council::council_event::Report>(&e->v)) {
            f.calls = rep->calls_used;
            f.consensus = rep->summary.reached;
        } else if (auto* fail = std::get_if<council::council_event::Failed>(&e->v)) {
            f.calls = fail->calls_used;
        }
    }
    f.run_ms = ms(Clock::now() - t0);
    return f;
}

// One plain request with the HTTP client: `body` posted to BASE/chat/completions, the
// answer read whole.
void plain_request(const std::string& base, const std::string& body,
                   const runtime::CancelHandle* cancel) {
    // A client is built for each request, so that work is part of the baseline's time.
    auto client = endpoint::build_http_client(std::chrono::seconds(180));
    auto validated = endpoint::validate_endpoint_base_url(base);
    if (!client || !validated) return;
    auto url = endpoint::join_endpoint_path(*validated, "chat/completions");
    if (!url) return;
    auto response = client->send(
        endpoint::HttpRequest::post(std::move(*url), body, "application/json"), cancel);
    // Reads at most 8 MiB (8 << 20 bytes) of answer.
    if (response) (void)endpoint::read_body_bounded(std::move(*response), 8u << 20);
}

// The bodies at [first, first + n) sent at once on the I/O pool, as a round sends them.
void plain_batch(const std::string& base, const std::vector<std::string>& bodies, size_t first,
                 size_t n) {
    std::mutex mu;
    std::condition_variable cv;
    size_t done = 0;
    for (size_t i = first; i < first + n; ++i) {
        // i is captured by value because the loop goes on changing it while the jobs run.
        runtime::io_pool().submit([&, i] {
            plain_request(base, bodies[i], nullptr);
            {
                std::lock_guard lock(mu);
                ++done;
            }
            cv.notify_all();
        });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done == n; });
}

int against_server(const std::string& base) {
    const auto f = deliberate_once(base);
    std::printf("calls=%llu\nevents=%zu\nconsensus=%d\nrun_ms=%.3f\n",
                static_cast<unsigned long long>(f.calls), f.events, f.consensus ? 1 : 0, f.run_ms);
    return 0;
}

int self_served() {
    using tarnvik::testing::HttpStandIn;
    using tarnvik::testing::StubResponse;
    HttpStandIn server;
    server.on(
        "POST", "/v1/chat/completions",
        StubResponse::json(
            200,
            R"({"choices":[{"message":{"role":"assistant","content":"Posição de teste.\nCONCORDANCIA: 90"}}]})"));
    // This server's address comes without the /v1 that HeldOpenServer::base_url already includes.
    const std::string base = server.base_url() + "/v1";

    // Warm-up (threads of the pool, the first connections); its nine requests, in the
    // order they were sent, are the baseline's.
    RunFigures last = deliberate_once(base);
    std::vector<std::string> bodies;
    for (const auto& r : server.requests()) bodies.push_back(r.body);
    // The baseline below takes indexes 0 to 3, 4 to 7 and 8, so any other count would send the
    // wrong batches or read past the end.
    if (bodies.size() != 9) {
        std::fprintf(stderr, "expected nine requests, saw %zu\n", bodies.size());
        return 1;
    }
    // An unmeasured batch, so that the plain path is warm as well before the first timed turn.
    plain_batch(base, bodies, 0, 4);

    std::vector<double> runs, baselines;
    // Alternating which goes first, so neither gains from the other's warm connections.
    for (int i = 0; i < kRuns; ++i) {
        auto baseline = [&] {
            const auto t0 = Clock::now();
            // plain_batch returns only when its requests are done, so the three batches follow one
            // another as the rounds do.
            plain_batch(base, bodies, 0, 4);
            plain_batch(base, bodies, 4, 4);
            plain_batch(base, bodies, 8, 1);
            baselines.push_back(ms(Clock::now() - t0));
        };
        if (i % 2) baseline();
        last = deliberate_once(base);
        runs.push_back(last.run_ms);
        if (i % 2 == 0) baseline();
    }
    const double run_ms = median(runs), baseline_ms = median(baselines);

    HeldOpenServer held;
    const std::string held_base = held.base_url();
    std::vector<double> cancels, cancel_baselines;
    // Running totals to match the server's counters, which are not reset. Each turn adds five: the
    // first waits for 4 and then 5, the second for 9 and then 10.
    size_t closed = 0, requests = 0, closes = 0;
    for (int i = 0; i < kCancelRuns; ++i) {
        auto req = bench_request(held_base);
        // Copied before req is moved into the thread. The trigger below works because a copy acts
        // on the same cancel as the handle inside the request.
        runtime::CancelHandle cancel = req.cancel;
        std::thread puller([req = std::move(req)]() mutable {
            auto stream = council::council_deliberate(std::move(req));
            while (stream.next()) {
            }
        });
        requests += 4;
        // All four transfers must be open before the clock starts, otherwise the cancel would meet
        // requests still being sent.
        held.wait_for_requests(requests);
        const auto t0 = Clock::now();
        cancel.trigger();
        // The server's loop stamps this instant with the same steady clock, so the time this
        // thread takes to wake up is not included.
        const auto t1 = held.wait_for_closes(closes + 4);
        // Overwritten on each turn, so the printed figure is that of the last one.
        closed = held.closes() - closes;
        closes += 4;
        cancels.push_back(ms(t1 - t0));
        // The cancelled deliberation is over before the plain transfer starts, so the two do not
        // run side by side.
        puller.join();

        runtime::CancelHandle plain_cancel;
        std::thread one([&] { plain_request(held_base, bodies[0], &plain_cancel); });
        requests += 1;
        held.wait_for_requests(requests);
        const auto p0 = Clock::now();
        plain_cancel.trigger();
        const auto p1 = held.wait_for_closes(closes + 1);
        closes += 1;
        cancel_baselines.push_back(ms(p1 - p0));
        // The thread holds references to plain_cancel and bodies, so it must end before this
        // turn's locals go away.
        one.join();
    }
    const double cancel_ms = median(cancels), cancel_baseline_ms = median(cancel_baselines);

    // These three describe the last timed deliberation, not a median.
    std::printf("calls=%llu\nevents=%zu\nconsensus=%d\n",
                static_cast<unsigned long long>(last.calls), last.events, last.consensus ? 1 : 0);
    std::printf("run_ms=%.3f\nbaseline_ms=%.3f\noverhead_ratio=%.3f\n", run_ms, baseline_ms,
                baseline_ms > 0 ? run_ms / baseline_ms : 0.0);
    std::printf("cancel_ms=%.3f\ncancel_baseline_ms=%.3f\ncancel_ratio=%.3f\nclosed=%zu\n",
                cancel_ms, cancel_baseline_ms,
                cancel_baseline_ms > 0 ? cancel_ms / cancel_baseline_ms : 0.0, closed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [BASE_URL]\n", argv[0]);
        return 2;
    }
    return argc == 2 ? against_server(argv[1]) : self_served();
}
