#pragma once
// One catalog item from its hub repository into the models root: plan its files, check the
// free space for the whole item, transfer the files in plan order and leave the final entry
// in the progress registry. Blocking: run it on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/download/hub.hpp"
#include "ai/download/plan.hpp"
#include "ai/download/registry.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::download {

struct DownloadRequest {
    std::string progress_key;  // the catalog id of the item
    std::string repo;
    std::string file;  // the first shard of a sharded model
    std::vector<std::string> companions;
    RegistryHandle registry;
    uint64_t size_bytes = 0;  // the catalog's declared size of the whole item
    FileKind kind = FileKind::Gguf;
};

// The first planned file's final path, or the failure text.
Result<std::string, std::string> download_model_job(const DownloadRequest& request,
                                                    const HubEndpoints& hub = {});

// The catalog size in GB as bytes: × 10^9, rounded up, saturating.
uint64_t catalog_size_bytes(double size_gb);

}  // namespace tarnvik::ai::download
