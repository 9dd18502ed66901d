// The arXiv feed parser and its entity decoder on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scriptorium/arxiv/arxiv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarnvik::scriptorium::arxiv::parse_arxiv_feed(text, 50);
    (void)tarnvik::scriptorium::arxiv::decode_xml_entities(text);
    (void)tarnvik::scriptorium::arxiv::arxiv_id_from_url(text);
    return 0;
}
