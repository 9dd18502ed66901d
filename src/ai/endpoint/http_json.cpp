/*
 * Takes the response over, reads its whole body within the limit and only then parses it, passing
 * on failures of either step as text.
 */
#include "ai/endpoint/http_json.hpp"

#include "base/json/json.hpp"

namespace tarnvik::ai::endpoint {

Result<nlohmann::json, std::string> read_json_bounded(HttpResponse response, uint64_t limit) {
    auto body = read_body_bounded(std::move(response), limit);
    if (!body) return Err(std::move(body).error());
    auto doc = parse_json(*body);
    if (!doc) return Err(std::string("resposta JSON inválida"));
    return std::move(doc).value();
}

}  // namespace tarnvik::ai::endpoint
