// A small program with the real logging and panic hook that panics on request, so the
// tests can watch the crash report, the log line and the previous handler from outside.
// Usage: tarnvik_crash_child <db path> <mode> [message]
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "telemetry/logging.hpp"
#include "telemetry/panic.hpp"

namespace {
[[noreturn, gnu::noinline]] void fail_in_a_function(const std::string& text) {
    throw std::runtime_error(text);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::filesystem::path db = argv[1];
    std::string mode = argv[2];
    std::string text = argc > 3 ? argv[3] : "";
    tarnvik::telemetry::init_logging(
        [db]() -> tarnvik::Result<std::filesystem::path> { return db; });
    tarnvik::telemetry::install_panic_hook();
    tarnvik::log::info(tarnvik::log::targets::kDesktop, "pronto");
    if (mode == "throw") fail_in_a_function(text);
    if (mode == "throw-int") throw 42;
    if (mode == "throw-text") throw "texto do panic";
    if (mode == "thread") {
        std::thread t([&] { throw std::logic_error(text); });
        t.join();
    }
    if (mode == "terminate") std::terminate();
    if (mode == "segv") {
        // An address the compiler cannot see through, so this is a real fault.
        auto* p = reinterpret_cast<volatile int*>(std::strtoul("16", nullptr, 10));
        *p = 1;
    }
    if (mode == "abort") std::abort();
    return 0;
}
