#pragma once
// One in-memory value per database file (the recall vectors, the edge writer's chunk
// vectors), shared by every connection of the process to that file.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnvik::db::zuvezas {

// The `T` of `file`, made on first use. The registry is never destroyed: a pool thread may
// still use it while the process ends.
template <class T>
std::shared_ptr<T> per_file(const std::string& file) {
    struct Registry {
        std::mutex mu;
        std::map<std::string, std::shared_ptr<T>> values;
    };
    static auto* registry = new Registry();
    std::lock_guard lock(registry->mu);
    auto& slot = registry->values[file];
    if (!slot) slot = std::make_shared<T>();
    return slot;
}

}  // namespace tarnvik::db::zuvezas
