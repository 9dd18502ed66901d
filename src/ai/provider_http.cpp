/*
 * Builds request bodies by joining JSON literals with quoted strings, and the Gemini generation
 * URL by extending a parsed base. In the bodies built here, outside text enters only through
 * json_quote, which repairs and escapes it.
 */
#include "ai/provider_http.hpp"

#include <algorithm>

#include "ai/endpoint/endpoint.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai {
std::string json_quote(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    // Repair comes before escaping, so append_json_string is given well-formed UTF-8 only.
    text::append_lossy_utf8(valid, text);
    std::string out;
    out.reserve(valid.size() + 2);
    text::append_json_string(out, valid);
    return out;
}

std::string chat_completion_body(std::string_view model, std::string_view system,
                                 std::string_view user) {
    // The key order is kept by hand in these literals; a new member has to be placed where
    // ascending order wants it.
    return R"({"messages":[{"content":)" + json_quote(system) + R"(,"role":"system"},{"content":)" +
           json_quote(user) + R"(,"role":"user"}],"model":)" + json_quote(model) +
           R"(,"stream":true})";
}

Result<endpoint::Url, std::string> gemini_generate_content_url(std::string_view model,
                                                               std::string_view base) {
    auto url = endpoint::parse_url(base);
    if (!url) return Err(std::string("endpoint Gemini inválido"));
    for (std::string_view seg : {std::string_view("v1beta"), std::string_view("models")}) {
        auto appended = endpoint::invalid_gemini_endpoint_error(url->append_path_segment(seg));
        if (!appended) return Err(std::move(appended).error());
    }
    // ":generateContent" is the method suffix of the model's segment; the model part is
    // encoded, so the segment can never be "." or "..".
    std::string path =
        url->path() + "/" + endpoint::encode_path_segment(model) + ":generateContent";
    // The suffix is added after encoding, so its colon stays as written: model "a/b" ends the path
    // with "/v1beta/models/a%2Fb:generateContent".
    url->set_path(path);
    return std::move(*url);
}

}  // namespace tarnvik::ai
