// A child program that leaves while HTTPS requests are still under way on other threads,
// as the application does when its window closes mid-stream. A loopback listener accepts
// each connection and drops it after the client's first bytes, so every request goes
// through a TLS handshake attempt. Exits 0 unless the library teardown breaks the workers.
// Usage: tarnvik_exit_child <milliseconds before leaving>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ai/endpoint/http_client.hpp"
#include "ai/endpoint/url.hpp"

using namespace tarnvik::ai::endpoint;

namespace {

int listen_on_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::exit(2);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const int wait_ms = argc > 1 ? std::atoi(argv[1]) : 20;
    int port = 0;
    const int listener = listen_on_loopback(port);
    std::thread([listener] {
        for (;;) {
            int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            char buf[512];
            (void)::recv(c, buf, sizeof buf, 0);
            ::close(c);
        }
    }).detach();
    auto url = parse_url("https://127.0.0.1:" + std::to_string(port) + "/");
    if (!url) return 2;
    for (int t = 0; t < 4; ++t) {
        std::thread([u = *url] {
            for (;;) {
                auto client = build_http_client(std::chrono::seconds(2));
                if (client) (void)client->send(HttpRequest::get(u));
            }
        }).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return 0;
}
