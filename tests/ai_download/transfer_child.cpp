// A second process that downloads one file from a stand-in hub, so a test can kill it in the
// middle of the body. Usage:
// tarnvik_download_child <data dir> <hub base url> <ca file> <repo> <file> <size bytes>
#include <cstdio>
#include <string>

#include "ai/download/job.hpp"
#include "envstore/envstore.hpp"

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    tarnvik::envstore::set("XDG_DATA_HOME", argv[1]);
    tarnvik::ai::download::HubEndpoints hub;
    hub.base_url = argv[2];
    hub.client.ca_file = argv[3];
    hub.redirects.hosts = {"127.0.0.1"};
    tarnvik::ai::download::DownloadRequest req;
    req.progress_key = "child";
    req.repo = argv[4];
    req.file = argv[5];
    req.size_bytes = std::stoull(argv[6]);
    req.registry = std::make_shared<tarnvik::ai::download::DownloadProgressRegistry>();
    auto r = tarnvik::ai::download::download_model_job(req, hub);
    std::printf("%s\n", r.ok() ? r.value().c_str() : r.error().c_str());
    return r.ok() ? 0 : 1;
}
