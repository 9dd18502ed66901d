#pragma once
// The one place where running downloads tell the interface how far they have come: a
// mutex-guarded map from a progress key (the catalog id of the item) to its progress.
// Every holder keeps the lock for one update or one copy only.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::ai::download {

enum class DownloadPhase : uint8_t {
    Connecting = 0,
    Downloading = 1,
    Verifying = 2,
    Done = 3,
    Failed = 4,
};

struct DownloadProgress {
    std::optional<std::string> error_text;
    std::optional<std::string> path_text;  // the first file's final path once the download ends
    std::optional<std::string> digest;     // SHA-256 of the file last verified
    uint64_t received_bytes = 0;
    uint64_t total_bytes = 0;
    uint64_t reused_bytes = 0;  // not carried over the network in this download
    uint64_t file_index = 0;    // 1-based
    uint64_t file_count = 0;
    bool finished = false;
    bool verified_by_remote = false;
    DownloadPhase phase = DownloadPhase::Connecting;
    bool operator==(const DownloadProgress&) const = default;
};

using ProgressMap = std::map<std::string, DownloadProgress, std::less<>>;

struct DownloadProgressRegistry {
    mutable std::mutex mutex;
    ProgressMap entries;
};

using RegistryHandle = std::shared_ptr<DownloadProgressRegistry>;

// Runs `change` on the entry for `key` (created with the defaults when missing) under the
// lock. A null handle changes nothing.
template <class F>
void update_progress(const RegistryHandle& registry, std::string_view key, F&& change) {
    if (!registry) return;
    std::lock_guard lock(registry->mutex);
    auto it = registry->entries.find(key);
    if (it == registry->entries.end())
        it = registry->entries.emplace(std::string(key), DownloadProgress{}).first;
    change(it->second);
}

ProgressMap registry_snapshot(const DownloadProgressRegistry& registry);

// True while some entry is unfinished and has no error.
bool any_download_active(const DownloadProgressRegistry& registry);

// The figures a file's transfer carries from the earlier files of its download.
struct TransferFigures {
    uint64_t expected_total = 0;  // S: the whole download's catalog size
    uint64_t used_before = 0;     // U
    uint64_t reused_before = 0;   // R
    uint64_t file_index = 0;
    uint64_t file_count = 0;
};

void mark_existing_checking(const RegistryHandle& registry, std::string_view key,
                            const TransferFigures& f, uint64_t size);
void mark_existing_done(const RegistryHandle& registry, std::string_view key,
                        const TransferFigures& f, uint64_t size, const std::string& digest,
                        bool remote);
void mark_begin(const RegistryHandle& registry, std::string_view key, const TransferFigures& f,
                uint64_t share, uint64_t resume_offset);
void mark_downloading(const RegistryHandle& registry, std::string_view key,
                      const TransferFigures& f, uint64_t expected_size, uint64_t start_offset,
                      uint64_t resume_offset);
void mark_received(const RegistryHandle& registry, std::string_view key, const TransferFigures& f,
                   uint64_t position);
void mark_verifying(const RegistryHandle& registry, std::string_view key);
void mark_file_done(const RegistryHandle& registry, std::string_view key, const TransferFigures& f,
                    uint64_t size, const std::string& digest, bool remote);

// What the panels record when the job's completion arrives.
void mark_completion(const RegistryHandle& registry, std::string_view key,
                     const std::optional<std::string>& path,
                     const std::optional<std::string>& error);

// Saturating u64 addition.
uint64_t sat_add(uint64_t a, uint64_t b);

}  // namespace tarnvik::ai::download
