// The strict chunk decoder keeps only the fields it reads: a large value under a key it does
// not know is checked (syntax, duplicate keys) without being built. Every allocation of this
// test program goes through the counting operators below, so the test sees the most memory
// the decoder held at once.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ai/stream_chunk.hpp"

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

// Each block starts with its size, so a release knows what it gives back.
constexpr size_t kHeader = alignof(std::max_align_t);

}  // namespace

// GCC follows these blocks across the replaced operators and reads the header step as an
// out-of-bounds access and the free as a mismatch; both are this file's design.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = n;
    const size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
    size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return block + kHeader;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    live.fetch_sub(*reinterpret_cast<size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

// The most bytes held at once (beyond what was held before) while decoding `data`.
size_t peak_for(const std::string& data, bool* ok, std::string* content) {
    const size_t before = live.load();
    peak = before;
    auto r = tarnvik::ai::decode_stream_chunk(data);
    const size_t most = peak.load() - before;
    *ok = r.has_value();
    if (r && !r->choices.empty() && r->choices[0].delta.content)
        *content = *r->choices[0].delta.content;
    return most;
}

}  // namespace

TEST(StreamChunkMemory, UnknownValuesAreNotBuilt) {
    // 6 MB of nested arrays under an unknown key, then the token.
    const size_t depth = 3 * 1024 * 1024;
    std::string deep = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') +
                       ",\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}";
    // 6 MB of small objects in one flat array beside the delta.
    std::string wide = "{\"choices\":[{\"delta\":{\"content\":\"ok\"},\"logprobs\":[";
    while (wide.size() < 6u * 1024 * 1024) wide += "{\"t\":[1,2.5,\"ab\",null],\"u\":{}},";
    wide += "{}]}]}";

    for (const std::string* data : {&deep, &wide}) {
        bool ok = false;
        std::string content;
        const size_t most = peak_for(*data, &ok, &content);
        ASSERT_TRUE(ok) << data->size();
        EXPECT_EQ(content, "ok");
        // The JSON reader keeps the text of a run of brackets for its messages (about the
        // input's size); a built tree of these values takes dozens of times the input.
        EXPECT_LT(most, 3 * data->size())
            << "decoding " << data->size() << " bytes held " << most << " at once";
    }
}
