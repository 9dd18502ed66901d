// A child program that ends while a local model loads and generates on a pool thread, as
// the application does when its window closes then. "leave" ends it the application's way;
// "return" returns from main and runs the exit handlers, for comparison by hand.
// Usage: tarnvik_gguf_exit_child <model path> leave|return <milliseconds before leaving>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ai/gguf/local_runtime.hpp"
#include "runtime/leave.hpp"
#include "runtime/pool.hpp"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::filesystem::path model = argv[1];
    const std::string mode = argv[2];
    const int wait_ms = std::atoi(argv[3]);
    tarnvik::runtime::blocking_pool().submit(
        [model] { (void)tarnvik::ai::gguf::run_local_model_test(model); });
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (mode == "leave") tarnvik::runtime::leave_process(0);
    return 0;
}
