/*
 * Downloads the files of one model in sequence and returns the path of the first.
 * download_model_job plans the files, prepares their folders and checks the free space, then hands
 * each file to transfer_model_file with one shared HTTP client and the running totals. A failed
 * transfer ends the job at once, so the final progress update is reached only after the last file
 * has succeeded.
 */
#include "ai/download/job.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "ai/download/transfer.hpp"
#include "base/fs.hpp"

namespace tarnvik::ai::download {

uint64_t catalog_size_bytes(double size_gb) {
    double bytes = std::ceil(size_gb * 1e9);
    // Written as a negation so that NaN is caught along with zero and negative sizes. A size of
    // 1.5 gives 1500000000 bytes.
    if (!(bytes > 0)) return 0;
    // As a double the literal rounds to 2^64, so values too large for the cast are clamped here.
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bytes);
}

Result<std::string, std::string> download_model_job(const DownloadRequest& request,
                                                    const HubEndpoints& hub) {
    if (request.size_bytes == 0)
        return Err(std::string("catálogo não declarou o tamanho do download"));
    auto planned = plan_download_files(request.file, request.companions, request.kind);
    if (!planned.ok()) return Err(planned.error());
    const auto& plan = planned.value();
    const std::filesystem::path root = models_root_dir();

    uint64_t have = 0;
    for (const auto& f : plan) {
        const auto target = root / f.local;
        if (target.has_parent_path()) {
            auto made = fs::create_dirs_private(target.parent_path());
            if (!made)
                return Err(fmt::format("falha ao criar pasta do modelo: {}", made.error().text()));
        }
        std::error_code ec;
        auto len = std::filesystem::file_size(target, ec);
        if (!ec) {
            // A file already in place counts by its length alone, while a partial one must match
            // this repository and remote name.
            have = sat_add(have, static_cast<uint64_t>(len));
        } else if (auto kept =
                       partial_identity_matches(partial_path_for(target), request.repo, f.remote)) {
            have = sat_add(have, *kept);
        }
    }
    // The comparison keeps the unsigned subtraction from wrapping when more is on disk than the
    // catalogue declares. With 10 GB declared and 4 GB present, the need is 6 GB plus the reserve.
    const uint64_t need =
        sat_add(request.size_bytes > have ? request.size_bytes - have : 0, kSpaceReserve);
    // If the free space cannot be determined, the check is skipped and the job goes on.
    if (auto free_bytes = available_disk_bytes(root); free_bytes && *free_bytes < need)
        return Err(insufficient_space_text(*free_bytes, need));

    auto client = endpoint::build_transfer_http_client(std::chrono::seconds(30),
                                                       std::chrono::seconds(120), hub.client);
    if (!client.ok()) return Err(client.error());

    const uint64_t n = plan.size();
    if (n == 0) return Err(std::string("sequência GGUF vazia"));
    // Division rounded up: 10 bytes over 3 files give 3 + 1 = 4. The test for an empty plan must
    // stay ahead of it, as n is the divisor.
    const uint64_t share = request.size_bytes / n + (request.size_bytes % n != 0 ? 1 : 0);
    uint64_t used = 0, reused = 0;
    bool all_remote = true;
    std::string first_path, first_digest;
    for (uint64_t i = 0; i < n; ++i) {
        TransferArgs args;
        args.progress_key = request.progress_key;
        args.repo = request.repo;
        args.file = plan[i].remote;
        args.destination = plan[i].local;
        args.models_root = root;
        args.share = share;
        args.figures = TransferFigures{request.size_bytes, used, reused, i + 1, n};
        args.kind = request.kind;
        auto outcome = transfer_model_file(args, client.value(), request.registry, hub);
        if (!outcome.ok()) return Err(outcome.error());
        if (i == 0) {
            first_path = outcome.value().path;
            first_digest = outcome.value().sha256;
        }
        used = sat_add(used, outcome.value().size);
        reused = sat_add(reused, outcome.value().reused);
        all_remote = all_remote && outcome.value().verified_by_remote;
    }
    update_progress(request.registry, request.progress_key, [&](DownloadProgress& p) {
        p.phase = DownloadPhase::Done;
        p.finished = true;
        // Received and total both take the summed file sizes, which replaces the catalogue's
        // figure and makes them equal at the end.
        p.received_bytes = used;
        p.total_bytes = used;
        p.reused_bytes = reused;
        p.file_index = n;
        p.file_count = n;
        p.verified_by_remote = all_remote;
        p.path_text = first_path;
        p.digest = first_digest;
    });
    return first_path;
}

}  // namespace tarnvik::ai::download
