// The outside-JSON reader and the ledger's strict readers on arbitrary bytes: every input
// gives a value or an error, never an exception, a crash or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/json.hpp"
#include "db/agentic/contract.hpp"
#include "db/agentic/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = tarnvik::parse_json(text);
    if (!v) (void)v.error().text();
    auto free_form = tarnvik::db::agentic::read_free_form(text);
    // A free-form value that reads must write back.
    if (free_form) (void)tarnvik::db::agentic::write_free_form(*free_form);
    (void)tarnvik::db::agentic::deserialize_task_contract(text);
    return 0;
}
