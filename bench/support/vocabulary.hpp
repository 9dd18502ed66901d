#pragma once
// Seeded made-up words for the memory benchmarks: syllables joined two to four at a time, so
// the texts look like prose to the word splitter without being any real language.
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tarnvik::bench {

inline std::vector<std::string> make_vocabulary(std::mt19937_64& rng, size_t n) {
    static const char* syllables[] = {"ba",  "ce",  "di",  "fo",  "gu",  "la",  "me",  "ni",  "po",
                                      "ru",  "sa",  "te",  "vi",  "xo",  "za",  "tra", "pre", "cla",
                                      "dor", "mar", "sol", "ven", "qui", "nha", "lho"};
    std::vector<std::string> out;
    std::uniform_int_distribution<int> len(2, 4);
    std::uniform_int_distribution<size_t> pick(0, std::size(syllables) - 1);
    while (out.size() < n) {
        std::string w;
        for (int i = len(rng); i > 0; --i) w += syllables[pick(rng)];
        out.push_back(w);
    }
    return out;
}

}  // namespace tarnvik::bench
