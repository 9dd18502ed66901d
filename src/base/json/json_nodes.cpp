#include "base/json/json_nodes.hpp"

namespace tarnvik::json_nodes {

size_t upper_bound(std::string_view text) {
    // Every value but the first follows a '[', a ',' or a ':'; a key follows '{' or ','.
    size_t count = 1;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{' || c == ',' || c == ':')
            ++count;
    }
    return count;
}

}  // namespace tarnvik::json_nodes
