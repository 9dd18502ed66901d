#include "ai/endpoint/http_json.hpp"

namespace tarnvik::ai::endpoint {

Result<nlohmann::json, std::string> read_json_bounded(HttpResponse response, uint64_t limit) {
    auto body = read_body_bounded(std::move(response), limit);
    if (!body) return Err(std::move(body).error());
    auto doc = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Err(std::string("resposta JSON inválida"));
    return doc;
}

}  // namespace tarnvik::ai::endpoint
