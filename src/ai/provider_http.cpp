#include "ai/provider_http.hpp"

#include <algorithm>

#include "ai/endpoint/endpoint.hpp"

namespace tarnvik::ai {
namespace {

// Appends `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        size_t j = 1;
        bool ok = need > 0;
        for (; ok && j <= need; ++j) {
            if (i + j >= s.size()) {
                ok = false;
                break;
            }
            auto c = static_cast<unsigned char>(s[i + j]);
            if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out.append("\xEF\xBF\xBD");
            i += std::max<size_t>(1, j);
        }
    }
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    append_valid_utf8(valid, text);
    std::string out;
    out.reserve(valid.size() + 2);
    out.push_back('"');
    static const char* kHex = "0123456789abcdef";
    for (unsigned char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string chat_completion_body(std::string_view model, std::string_view system,
                                 std::string_view user) {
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
    url->set_path(path);
    return std::move(*url);
}

}  // namespace tarnvik::ai
