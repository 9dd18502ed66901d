// bench_student_files: writes each input to a temp folder, then runs every case in a forked
// child and prints one line per case: name, outcome (ok / refused), wall ms and the child's
// peak resident memory in MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ai/m2v/m2v.hpp"
#include "ai/tokenizer/tokenizer.hpp"
#include "student/json.hpp"
#include "student/priors.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A xorshift generator with a fixed seed. Each new instance replays the same sequence, so the
// files and texts come out the same on each run. The state must not be zero: the shifts and xors
// would then return 0 forever.
struct Rng {
    uint32_t s = 2463534242u;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Fills up to `bytes` with `item(i)` joined by commas.
void write_items(std::ofstream& out, size_t bytes, const std::function<std::string(size_t)>& item) {
    // The length counts the commas and is tested before each item, so the last one may run past
    // `bytes`: with a target of 3, "0" gives 1 and ",0" gives 3, then it stops. A target of 0
    // writes nothing.
    size_t written = 0;
    for (size_t i = 0; written < bytes; ++i) {
        const std::string s = (i ? "," : "") + item(i);
        out << s;
        written += s.size();
    }
}

// Gives each of the four arrays about 15 MiB of text, roughly 60 MiB in all. The arrays are sized
// in bytes, not elements: with `short_numbers` an item is "0" plus a comma, so each holds about
// 7.86 million values, far more than the longer numbers allow.
void write_trigram(const fs::path& file, bool short_numbers) {
    std::ofstream out(file, std::ios::binary);
    const size_t quarter = 15u << 20;
    Rng r;
    out << "{\"vocab_size\":151936,\"alpha\":1.0,\"pair_keys\":[";
    write_items(out, quarter, [&](size_t i) {
        // Keys pass 32 bits, hence the 64-bit product. i = 100 gives 151936 * 100 + 3 = 15193603;
        // at i = 151936 the first factor wraps to 0.
        return short_numbers ? std::string("0") : std::to_string(151936ull * (i % 151936) + i % 97);
    });
    out << "],\"row_offsets\":[";
    write_items(out, quarter,
                [&](size_t i) { return short_numbers ? "0" : std::to_string(i * 3); });
    out << "],\"next_tokens\":[";
    write_items(out, quarter,
                [&](size_t) { return short_numbers ? "0" : std::to_string(r.next() % 151936); });
    out << "],\"scores\":[";
    write_items(out, quarter, [&](size_t) {
        return short_numbers ? "0" : std::to_string((r.next() % 100000) / 100000.0);
    });
    out << "]}";
}

// Maps a byte to the visible character that stands for it in a byte-level vocabulary. Printable
// bytes keep their code; the others take 256, 257 and so on in byte order. Space is the 33rd of
// those, so it becomes 256 + 32 = 288, "Ġ", written as C4 A0. The highest code is 323, so two
// UTF-8 bytes are enough.
std::string byte_char(uint8_t b) {
    auto utf8 = [](uint32_t cp) {
        std::string o;
        if (cp < 0x80) {
            o.push_back(static_cast<char>(cp));
        } else {
            o.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            o.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        return o;
    };
    uint32_t n = 0;
    for (uint32_t c = 0; c < 256; ++c) {
        const bool printable = (c >= 33 && c <= 126) || (c >= 161 && c <= 172) || c >= 174;
        const uint32_t cp = printable ? c : 256 + n++;
        if (c == b) return utf8(cp);
    }
    return {};
}

// Escaping quotes and backslashes is enough here because `byte_char` has already moved control
// bytes to 256 and above.
std::string json_string(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o.push_back('\\');
        o.push_back(c);
    }
    return o + "\"";
}

// Byte-level BPE: the 256 bytes, merges of every lower-case letter pair and of the three
// bytes of `cjk` characters, then filler words up to `bytes`.
void write_bpe(const fs::path& file, size_t cjk, size_t bytes) {
    std::vector<std::string> vocab;
    std::vector<std::pair<std::string, std::string>> merges;
    for (int b = 0; b < 256; ++b) vocab.push_back(byte_char(static_cast<uint8_t>(b)));
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b) {
            merges.push_back({std::string(1, a), std::string(1, b)});
            vocab.push_back(std::string(1, a) + b);
        }
    for (size_t i = 0; i < cjk; ++i) {
        // The character's three UTF-8 bytes, each through `byte_char`: U+4E00 is E4 B8 80.
        const uint32_t cp = 0x4E00 + static_cast<uint32_t>(i);
        const std::string b1 = byte_char(static_cast<uint8_t>(0xE0 | (cp >> 12))),
                          b2 = byte_char(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F))),
                          b3 = byte_char(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        // Characters 4096 apart share their last two bytes, as U+4E00 and U+5E00 both end in B8
        // 80. Adding the pair again would give one vocabulary key two ids.
        if (std::find(vocab.begin(), vocab.end(), b2 + b3) == vocab.end()) {
            merges.push_back({b2, b3});
            vocab.push_back(b2 + b3);
        }
        // Comes after the merge of b2 and b3, since it takes their joined token as its right half.
        merges.push_back({b1, b2 + b3});
        vocab.push_back(b1 + b2 + b3);
    }
    std::ofstream out(file, std::ios::binary);
    out << "{\"added_tokens\":[],\"pre_tokenizer\":{\"type\":\"ByteLevel\",\"add_prefix_space\":"
           "false,\"use_regex\":true},\"decoder\":{\"type\":\"ByteLevel\"},\"model\":{\"type\":"
           "\"BPE\",\"merges\":[";
    for (size_t i = 0; i < merges.size(); ++i)
        out << (i ? "," : "") << json_string(merges[i].first + " " + merges[i].second);
    out << "],\"vocab\":{";
    // An id is the token's position in `vocab`, and `written` counts filler alone, so `bytes` = 0
    // leaves just the base vocabulary. With 3000 characters that is 256 + 676 + 6000 = 6932
    // tokens, and filler starts at id 6932.
    size_t id = 0, written = 0;
    for (const auto& v : vocab) {
        out << (id ? "," : "") << json_string(v) << ":" << id;
        ++id;
    }
    Rng r;
    while (written < bytes) {
        std::string w = "Ġ";
        for (int k = 0; k < 12; ++k) w.push_back(static_cast<char>('A' + r.next() % 26));
        // The id at the end keeps each filler word unique, even if the random letters repeat.
        const std::string s = "," + json_string(w + std::to_string(id)) + ":" + std::to_string(id);
        ++id;
        out << s;
        written += s.size();
    }
    out << "}}}";
}

// The vocabulary has one entry; the bulk is about 10.8 million empty objects under "x", a load on
// the JSON reading rather than on the vocabulary.
void write_m2v(const fs::path& dir, size_t bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / "tokenizer.json", std::ios::binary);
    out << "{\"model\":{\"vocab\":{\"a\":0}},\"x\":[";
    write_items(out, bytes, [](size_t) { return "{}"; });
    out << "]}";
}

void run_case(const char* name, const std::function<bool()>& body) {
    // Empties the buffer before the fork so the child doesn't inherit pending lines.
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    // The child ends here, so it can't go on into the rest of `main` or delete the folder. `_exit`
    // also skips the exit handlers and stdio flush it inherited.
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage ru{};
    // `wait4` reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak among those waited for so far.
    wait4(pid, &status, 0, &ru);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // A child ended by a signal has no exit code and shows as "crashed".
    const char* outcome =
        WIFEXITED(status) ? (WEXITSTATUS(status) == 0 ? "ok" : "refused") : "crashed";
    // Linux gives `ru_maxrss` in KiB.
    std::printf("%-28s %-8s %9.1f ms %8.1f MiB\n", name, outcome, ms,
                static_cast<double>(ru.ru_maxrss) / 1024.0);
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("bench_student_files_" + std::to_string(getpid()));
    fs::create_directories(dir);
    write_trigram(dir / "trigram_real.json", false);
    write_trigram(dir / "trigram_zeros.json", true);
    write_bpe(dir / "bpe_15mib.json", 3000, 15u << 20);
    write_bpe(dir / "bpe_31mib.json", 3000, 31u << 20);
    write_m2v(dir / "m2v", 31u << 20);
    std::printf("trigram files: %.1f / %.1f MiB\n",
                static_cast<double>(fs::file_size(dir / "trigram_real.json")) / 1048576.0,
                static_cast<double>(fs::file_size(dir / "trigram_zeros.json")) / 1048576.0);

    namespace st = tarnvik::native::student;
    using tarnvik::ai::tokenizer::BpeTokenizer;
    for (const char* f : {"trigram_real.json", "trigram_zeros.json"}) {
        run_case(f, [&] {
            // An exception becomes a refusal, and so does a prior without pair keys. stderr is
            // unbuffered, so the message gets out despite `_exit`.
            try {
                auto p = st::load_trigram_prior((dir / f).string());
                return !p.pair_keys.empty();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "  %s: %s\n", f, e.what());
                return false;
            }
        });
    }
    for (const char* f : {"bpe_15mib.json", "bpe_31mib.json"})
        run_case(f, [&] {
            auto t = BpeTokenizer::from_file(dir / f);
            if (!t) std::fprintf(stderr, "  %s: %s\n", f, t.error().c_str());
            return static_cast<bool>(t);
        });
    write_bpe(dir / "bpe_small.json", 3000, 0);
    Rng r;
    std::string letters;
    // One unbroken run of letters in which every neighbouring pair has a merge.
    for (int i = 0; i < 32768; ++i) letters.push_back(static_cast<char>('a' + r.next() % 26));
    std::string cjk;
    for (int i = 0; i < 10000; ++i) {
        // Stays within the 3000 characters given to `write_bpe`; beyond them the merges would be
        // lacking.
        const uint32_t cp = 0x4E00 + r.next() % 3000;
        cjk.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        cjk.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        cjk.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    // Loaded in the parent, outside the timed part, so the encode lines show time and id count
    // instead of memory.
    auto small = BpeTokenizer::from_file(dir / "bpe_small.json");
    if (!small) {
        std::fprintf(stderr, "bpe_small: %s\n", small.error().c_str());
        return 1;
    }
    for (auto [name, text] :
         {std::pair{"encode_32k_no_spaces", &letters}, std::pair{"encode_10k_cjk", &cjk}}) {
        const auto t0 = Clock::now();
        auto ids = small->encode(*text);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("%-28s %-8s %9.1f ms %8zu ids\n", name, ids ? "ok" : "refused", ms,
                    ids ? ids->size() : 0);
    }
    run_case("m2v_tokenizer_31mib", [&] {
        auto m = tarnvik::ai::m2v::load_m2v_model(dir / "m2v");
        if (!m) std::fprintf(stderr, "  m2v: %s\n", m.error().c_str());
        return static_cast<bool>(m);
    });
    fs::remove_all(dir);
    return 0;
}
