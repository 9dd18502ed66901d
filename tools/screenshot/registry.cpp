/*
 * Keeps the views that Registrar objects add as they are constructed, and finds one by exact name,
 * the first match winning.
 */
#include "registry.hpp"

namespace tarnvik::tools::screenshot {

std::vector<ViewEntry>& views() {
    // Created on first use, so static registrars may run in any order.
    static std::vector<ViewEntry> all;
    return all;
}

const ViewEntry* find_view(const std::string& name) {
    for (const auto& v : views()) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

Registrar::Registrar(std::string name, std::string description, ViewFn build) {
    views().push_back({std::move(name), std::move(description), std::move(build)});
}

}  // namespace tarnvik::tools::screenshot
