/*
 * Writes each stage of a download into the shared progress entry under the registry's lock. A file
 * already on disk goes through checking and done; a transferred one goes through begin,
 * downloading, received, verifying and done. Byte figures cover the whole download, so each stage
 * adds the file's own position to what earlier files used. The end of a file does not finish the
 * entry; that is left to the completion step, after the last one.
 */
#include "ai/download/registry.hpp"

#include <algorithm>
#include <limits>

namespace tarnvik::ai::download {

// An overflowing sum sticks at the maximum; wrapped to a small number, it would make progress jump
// back.
uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

// The copy is made before the lock is released, so the caller can read it while downloads go on.
ProgressMap registry_snapshot(const DownloadProgressRegistry& registry) {
    std::lock_guard lock(registry.mutex);
    return registry.entries;
}

bool any_download_active(const DownloadProgressRegistry& registry) {
    std::lock_guard lock(registry.mutex);
    return std::any_of(registry.entries.begin(), registry.entries.end(),
                       [](const auto& kv) { return !kv.second.finished && !kv.second.error_text; });
}

void mark_existing_checking(const RegistryHandle& registry, std::string_view key,
                            const TransferFigures& f, uint64_t size) {
    update_progress(registry, key, [&](DownloadProgress& p) {
        p.phase = DownloadPhase::Verifying;
        p.received_bytes = f.used_before;
        // The catalog size is a floor that real sizes can raise: with 8 used before, a file of 4
        // and a catalog size of 10, the total is 12.
        p.total_bytes = std::max(sat_add(f.used_before, size), f.expected_total);
        p.reused_bytes = f.reused_before;
        p.finished = false;
        p.error_text.reset();
        p.path_text.reset();
        p.file_index = f.file_index;
        p.file_count = f.file_count;
    });
}

void mark_existing_done(const RegistryHandle& registry, std::string_view key,
                        const TransferFigures& f, uint64_t size, const std::string& digest,
                        bool remote) {
    update_progress(registry, key, [&](DownloadProgress& p) {
        // The file came from disk, so its full size counts as received and as reused alike.
        p.received_bytes = sat_add(f.used_before, size);
        p.reused_bytes = sat_add(f.reused_before, size);
        p.digest = digest;
        p.verified_by_remote = remote;
    });
}

// Clears the previous file's digest and remote flag, and any earlier error, path or finished mark,
// so a retry under the same key counts as active again.
void mark_begin(const RegistryHandle& registry, std::string_view key, const TransferFigures& f,
                uint64_t share, uint64_t resume_offset) {
    update_progress(registry, key, [&](DownloadProgress& p) {
        p.phase = DownloadPhase::Connecting;
        p.received_bytes = sat_add(f.used_before, resume_offset);
        p.total_bytes =
            std::max({f.expected_total, sat_add(f.used_before, share), p.received_bytes});
        p.reused_bytes = sat_add(f.reused_before, resume_offset);
        p.error_text.reset();
        p.path_text.reset();
        p.digest.reset();
        p.finished = false;
        p.verified_by_remote = false;
        p.file_index = f.file_index;
        p.file_count = f.file_count;
    });
}

void mark_downloading(const RegistryHandle& registry, std::string_view key,
                      const TransferFigures& f, uint64_t expected_size, uint64_t start_offset,
                      uint64_t resume_offset) {
    update_progress(registry, key, [&](DownloadProgress& p) {
        p.phase = DownloadPhase::Downloading;
        // Received follows the offset the transfer starts from, reused the resume offset; the two
        // are passed apart because they may differ.
        p.received_bytes = sat_add(f.used_before, start_offset);
        p.total_bytes = std::max(f.expected_total, sat_add(f.used_before, expected_size));
        p.reused_bytes = sat_add(f.reused_before, resume_offset);
        p.finished = false;
        p.error_text.reset();
        p.path_text.reset();
    });
}

// `position` is the offset within the file, not the bytes since the last call, so repeating a call
// counts nothing twice.
void mark_received(const RegistryHandle& registry, std::string_view key, const TransferFigures& f,
                   uint64_t position) {
    update_progress(registry, key, [&](DownloadProgress& p) {
        p.received_bytes = sat_add(f.used_before, position);
    });
}

void mark_verifying(const RegistryHandle& registry, std::string_view key) {
    update_progress(registry, key, [](DownloadProgress& p) { p.phase = DownloadPhase::Verifying; });
}

void mark_file_done(const RegistryHandle& registry, std::string_view key, const TransferFigures& f,
                    uint64_t size, const std::string& digest, bool remote) {
    update_progress(registry, key, [&](DownloadProgress& p) {
        p.received_bytes = sat_add(f.used_before, size);
        // Uses the received figure set just above, so that line must come first.
        p.total_bytes = std::max(f.expected_total, p.received_bytes);
        p.digest = digest;
        p.verified_by_remote = remote;
    });
}

// An error wins over a path when both are given. With neither, the entry is merely marked
// finished; the byte figures stay as the last stage left them.
void mark_completion(const RegistryHandle& registry, std::string_view key,
                     const std::optional<std::string>& path,
                     const std::optional<std::string>& error) {
    update_progress(registry, key, [&](DownloadProgress& p) {
        p.finished = true;
        if (error) {
            p.error_text = *error;
            p.phase = DownloadPhase::Failed;
        } else if (path) {
            p.path_text = *path;
        }
    });
}

}  // namespace tarnvik::ai::download
