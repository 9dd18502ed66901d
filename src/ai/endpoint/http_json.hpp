#pragma once
// The bounded JSON read. Kept apart from http_client.hpp so only callers that read JSON
// see nlohmann's header.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/endpoint/http_client.hpp"

namespace tarnvik::ai::endpoint {

// read_body_bounded (its errors unchanged), then one JSON document; a parse failure is
// "resposta JSON inválida".
Result<nlohmann::json, std::string> read_json_bounded(HttpResponse response, uint64_t limit);

}  // namespace tarnvik::ai::endpoint
