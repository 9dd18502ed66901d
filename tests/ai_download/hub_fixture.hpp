#pragma once
// A stand-in model hub over HTTPS on loopback with a throwaway CA: the hub answers a file's
// resolve URL with a redirect (or the file itself) and its `x-linked-etag`; a second origin
// plays the CDN that serves the bytes, with ranges.
#include <map>
#include <memory>
#include <string>

#include "ai/download/hub.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::testing {

// "GGUF", version 3 and filler up to `size` bytes, varied by `seed`.
std::string fake_gguf(size_t size, char seed = 'a');
// A small safetensors file: its header length, a one-tensor JSON header, 8 data bytes.
std::string fake_safetensors(char seed = '\x11');

struct HubFile {
    std::string bytes;
    bool redirect_to_cdn = true;
    bool send_etag = true;
    std::optional<std::string>
        etag_override;  // the digest the hub announces, when not the real one
};

class StandInHub {
  public:
    explicit StandInHub(const std::filesystem::path& tls_dir);
    // Serve `file` of `repo`.
    void add(const std::string& repo, const std::string& file, HubFile content);
    // The endpoints a job uses to reach this hub: its origin, redirects only to the CDN.
    ai::download::HubEndpoints endpoints(const std::string& credential_service = {}) const;
    std::string resolve_path(const std::string& repo, const std::string& file) const;

    TlsFiles tls;
    HttpStandIn hub;
    HttpStandIn cdn;

  private:
    std::shared_ptr<std::map<std::string, HubFile>> files_ =
        std::make_shared<std::map<std::string, HubFile>>();
};

}  // namespace tarnvik::testing
