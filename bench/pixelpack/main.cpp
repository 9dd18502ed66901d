// Pixelpack on prose that fills one to four pages: the wall time of a whole call (split,
// wrap, glyph rasterising, deflate at level 9 per page) and the encoded bytes per page.
//
//   bench_pixelpack [ROUNDS]      (default 3; the best round of each size is reported)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "ai/pixelpack/pixelpack.hpp"
#include "envstore/envstore.hpp"

namespace {
using Clock = std::chrono::steady_clock;

std::string prose_lines(size_t lines) {
    static const char* kWords[] = {"o",       "tempo",  "passa", "devagar", "sobre", "as",
                                   "colinas", "verdes", "e",     "um",      "rio",   "corre",
                                   "manso",   "pela",   "noite", "clara"};
    std::string out;
    uint32_t seed = 12345;  // a fixed word order that never repeats a line
    for (size_t i = 0; i < lines; ++i) {
        std::string line;
        while (line.size() < 250) {
            if (!line.empty()) line += ' ';
            seed = seed * 1103515245u + 12345u;
            line += kWords[(seed >> 16) % 16];
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    tarnvik::envstore::set("TARNVIK_PIXELPACK", "true");
    for (size_t pages : {1u, 2u, 4u}) {
        const std::string text = prose_lines(pages * 102);
        double best_ms = 1e18;
        size_t bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            auto result = tarnvik::ai::pixelpack::pixelpack_context(text);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (!result || result->pages.size() != pages) {
                std::fprintf(stderr, "bench_pixelpack: %zu pages expected\n", pages);
                return 1;
            }
            best_ms = std::min(best_ms, ms);
            bytes = 0;
            for (const auto& p : result->pages) bytes += p.size();
        }
        fmt::print("pages_{}_ms={:.1f}\n", pages, best_ms);
        fmt::print("pages_{}_png_bytes_per_page={}\n", pages, bytes / pages);
    }
    return 0;
}
