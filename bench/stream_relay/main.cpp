// Streams one chat request through the real relay (cloud stream, HTTP client, SSE parser)
// and reports when each event arrived, the time to first token, tokens per second, and
// how long a token took from its bytes reaching the client to its Token event leaving the
// relay (median and p99).
//
//   bench_stream_relay BASE_URL MODEL PROMPT
//       BASE_URL is an OpenAI-compatible base ("http://127.0.0.1:8080/v1"); the request
//       goes to BASE_URL/chat/completions without a key, so it serves loopback servers.
//   bench_stream_relay --serve PORT [TOKENS] [GAP_MS] [REQUESTS]
//       a loopback stand-in on 127.0.0.1:PORT (0 picks a free port, printed first) that
//       answers REQUESTS (default 1) chat requests with TOKENS tokens, GAP_MS apart, then
//       exits; it also exits after 120 s without a connection.
//
// bench/stream_relay/run_loopback.sh runs both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ai/endpoint/endpoint.hpp"
#include "ai/relay.hpp"
#include "ai/routes.hpp"

using namespace tarnvik;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string printable(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t idx = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(idx, v.size() - 1)];
}

// ---- the loopback stand-in ---------------------------------------------------------------

bool write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads the request head and its Content-Length body; false on a broken request.
bool read_request(int fd) {
    std::string buf;
    char tmp[4096];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
        head_end = buf.find("\r\n\r\n");
        if (buf.size() > (1 << 20)) return false;
    }
    size_t length = 0;
    std::string lower = buf.substr(0, head_end);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto p = lower.find("content-length:"); p != std::string::npos) {
        length = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
    }
    while (buf.size() < head_end + 4 + length) {
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
}

int serve(int port, int tokens, int gap_ms, int requests) {
    int srv = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(srv, 4) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("listening http://127.0.0.1:%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (int served = 0; served < requests;) {
        pollfd p{srv, POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0) break;
        int fd = ::accept(srv, nullptr, nullptr);
        if (fd < 0) continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (read_request(fd)) {
            ++served;
            write_all(
                fd,
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                "Connection: close\r\n\r\n");
            for (int i = 0; i < tokens; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
                std::string t = "tok" + std::to_string(i) + " ";
                if (!write_all(fd, "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                                       t + "\"}}]}\n\n")) {
                    break;
                }
            }
            write_all(fd, "data: [DONE]\n\n");
        }
        ::close(fd);
    }
    ::close(srv);
    return 0;
}

// ---- the client ------------------------------------------------------------------------

int run(const std::string& base, const std::string& model, const std::string& prompt) {
    auto validated = ai::endpoint::validate_endpoint_base_url(base);
    if (!validated) {
        std::fprintf(stderr, "base URL refused: %s\n", validated.error().c_str());
        return 2;
    }
    auto url = ai::endpoint::join_endpoint_path(*validated, "chat/completions");
    if (!url) {
        std::fprintf(stderr, "%s\n", url.error().c_str());
        return 2;
    }
    ai::BrainRoute route{url->href(), "", model, std::nullopt, ai::ProviderKind::named("bench")};
    ai::ChatRequest request;
    request.system = "You are a benchmark.";
    request.user = prompt;

    Clock::time_point last_arrival{};
    ai::BrainSeams seams;
    seams.cloud.http.on_body_bytes = [&](Clock::time_point t) { last_arrival = t; };

    const auto start = Clock::now();
    auto stream = ai::chat_with_local_fallback(route, std::move(request), runtime::CancelHandle(),
                                               true, seams);
    std::vector<double> delivery;
    std::vector<std::pair<Clock::time_point, ai::ChatStreamEvent>> events;
    std::optional<Clock::time_point> first_token, last_token;
    size_t tokens = 0;
    // Events are printed after the stream: printing while it runs would delay the tokens
    // that wait behind it in the same read.
    while (auto ev = stream->next()) {
        const auto now = Clock::now();
        if (std::holds_alternative<ai::event::Token>(*ev)) {
            ++tokens;
            if (!first_token) first_token = now;
            last_token = now;
            delivery.push_back(ms_between(last_arrival, now));
        }
        events.emplace_back(now, std::move(*ev));
    }
    for (const auto& [at, ev] : events) {
        std::string what;
        if (auto* t = std::get_if<ai::event::Token>(&ev)) {
            what = "Token \"" + printable(t->text) + "\"";
        } else if (std::get_if<ai::event::Done>(&ev)) {
            what = "Done";
        } else if (auto* f = std::get_if<ai::event::Failed>(&ev)) {
            what = "Failed \"" + printable(f->text) + "\"";
        } else if (auto* fb = std::get_if<ai::event::Fallback>(&ev)) {
            what = "Fallback \"" + printable(fb->label) + "\"";
        } else {
            what = "local runtime event";
        }
        std::printf("%10.3f ms  %s\n", ms_between(start, at), what.c_str());
    }
    const double ttft = first_token ? ms_between(start, *first_token) : 0.0;
    double rate = 0.0;
    if (tokens > 1)
        rate = static_cast<double>(tokens - 1) / (ms_between(*first_token, *last_token) / 1000.0);
    std::printf("ttft_ms=%.3f\n", ttft);
    std::printf("tokens=%zu\n", tokens);
    std::printf("tokens_per_s=%.1f\n", rate);
    std::printf("delivery_p50_ms=%.4f\n", percentile(delivery, 0.50));
    std::printf("delivery_p99_ms=%.4f\n", percentile(delivery, 0.99));
    return tokens > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--serve") {
        int port = std::atoi(argv[2]);
        int tokens = argc > 3 ? std::atoi(argv[3]) : 200;
        int gap = argc > 4 ? std::atoi(argv[4]) : 5;
        int requests = argc > 5 ? std::atoi(argv[5]) : 1;
        return serve(port, tokens, gap, requests);
    }
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s BASE_URL MODEL PROMPT\n       %s --serve PORT [TOKENS] [GAP_MS] "
                     "[REQUESTS]\n",
                     argv[0], argv[0]);
        return 2;
    }
    return run(argv[1], argv[2], argv[3]);
}
