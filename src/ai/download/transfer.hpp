#pragma once
// One file of a hub repository into the models folder, resumable and verified: the size
// budget, a copy already present, the partial file (held under an exclusive lock while a
// transfer owns it) with its identity record, the request with resume and hand-checked
// redirects, the streamed write, the verification and the final rename. Every failure is
// one Portuguese text; nothing is retried here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/download/hub.hpp"
#include "ai/download/plan.hpp"
#include "ai/download/registry.hpp"
#include "ai/endpoint/http_client.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::download {

inline constexpr std::string_view kTransferBusyText = "download deste arquivo já em andamento";

struct TransferArgs {
    std::string progress_key;
    std::string repo;
    std::string file;         // path inside the repository
    std::string destination;  // path under the models root
    std::filesystem::path models_root;
    uint64_t share = 0;  // this file's part of the expected total, rounded up
    TransferFigures figures;
    FileKind kind = FileKind::Gguf;
};

struct TransferOutcome {
    std::string path;
    std::string sha256;
    uint64_t size = 0;
    uint64_t reused = 0;  // bytes this call did not fetch
    bool verified_by_remote = false;
};

Result<TransferOutcome, std::string> transfer_model_file(const TransferArgs& args,
                                                         const endpoint::HttpClient& client,
                                                         const RegistryHandle& registry,
                                                         const HubEndpoints& hub = {});

// The expected total plus a margin of a twentieth, at least 64 MiB and at most 512 MiB.
uint64_t transfer_budget(uint64_t expected_total);

// model.gguf → model.part; a name without extension gets ".part".
std::filesystem::path partial_path_for(const std::filesystem::path& final_path);
std::filesystem::path download_meta_path(const std::filesystem::path& partial);

// The partial's length when its identity record names this repository and file.
std::optional<uint64_t> partial_identity_matches(const std::filesystem::path& partial,
                                                 std::string_view repo, std::string_view file);

// (declared total, range length) of a 206 reply to a request from byte `start`.
Result<std::pair<uint64_t, uint64_t>, std::string> check_resume_range(
    const std::optional<std::string>& content_range, uint64_t start,
    std::optional<uint64_t> content_length);

// Fails with the free-space text when the file system of `path` lacks remaining + 512 MiB.
Result<void, std::string> check_free_space(const std::filesystem::path& path, uint64_t remaining);

}  // namespace tarnvik::ai::download
