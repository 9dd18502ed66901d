/*
 * Flattens an error and its causes into a list or one line, following cause() from the outermost
 * error until it gives null.
 */
#include "base/error.hpp"

namespace tarnvik {

std::vector<std::string> Error::chain() const {
    std::vector<std::string> out;
    for (const Error* e = this; e != nullptr; e = e->cause()) out.push_back(e->text());
    return out;
}

std::string Error::display_chain() const {
    std::string out;
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (!out.empty()) out += ": ";
        out += e->text();
    }
    return out;
}

}  // namespace tarnvik
