/*
 * Builds small model files in memory and runs two HTTPS origins that serve them to download tests.
 * Both request handlers look files up in one shared map keyed by the hub's resolve path, so a file
 * added after construction is found by either. A request enters at the hub, which answers with the
 * bytes or with a redirect that carries the same key behind a prefix; the second origin strips the
 * prefix and looks the key up again.
 */
#include "hub_fixture.hpp"

#include "base/digest.hpp"

namespace tarnvik::testing {

std::string fake_gguf(size_t size, char seed) {
    std::string out = "GGUF";
    // The explicit length keeps the three zero bytes; built from the bare literal, the string
    // would stop after its first byte.
    out += std::string("\x03\0\0\0", 4);
    out.reserve(size);
    for (size_t i = out.size(); i < size; ++i)
        out.push_back(static_cast<char>(seed + static_cast<char>(i % 23)));
    // Matters when `size` is under the 8 header bytes: size 4 leaves just the magic.
    out.resize(size);
    return out;
}

std::string fake_safetensors(char seed) {
    const std::string header = R"({"w":{"dtype":"F16","shape":[4],"data_offsets":[0,8]}})";
    std::string out;
    // Lowest byte first: the 54-character header gives 54 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((header.size() >> (8 * i)) & 0xFF));
    return out + header + std::string(8, seed);
}

StandInHub::StandInHub(const std::filesystem::path& tls_dir)
    : tls(make_test_certificates(tls_dir)), hub(tls), cdn(tls) {
    // Each handler captures its own reference to the map, so neither depends on `this`.
    auto files = files_;
    const std::string cdn_base = cdn.base_url();
    hub.fallback([files, cdn_base](const RecordedRequest& req) {
        auto it = files->find(req.path);
        if (it == files->end()) return StubResponse::text(404, "Entry not found");
        const HubFile& f = it->second;
        StubResponse r;
        if (f.send_etag) {
            std::string digest = f.etag_override.value_or(sha256_hex(f.bytes));
            r.headers.emplace_back("x-linked-etag", "\"" + digest + "\"");
        }
        if (f.redirect_to_cdn) {
            r.status = 302;
            r.headers.emplace_back("Location", cdn_base + "/blobs" + req.path);
            return r;
        }
        r.status = 200;
        r.body = f.bytes;
        r.serve_ranges = true;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        return r;
    });
    cdn.fallback([files](const RecordedRequest& req) {
        const std::string prefix = "/blobs";
        if (!req.path.starts_with(prefix)) return StubResponse::text(404, "no");
        auto it = files->find(req.path.substr(prefix.size()));
        if (it == files->end()) return StubResponse::text(404, "no");
        StubResponse r;
        r.status = 200;
        r.body = it->second.bytes;
        r.serve_ranges = true;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        return r;
    });
}

std::string StandInHub::resolve_path(const std::string& repo, const std::string& file) const {
    return "/" + repo + "/resolve/main/" + file;
}

void StandInHub::add(const std::string& repo, const std::string& file, HubFile content) {
    (*files_)[resolve_path(repo, file)] = std::move(content);
}

ai::download::HubEndpoints StandInHub::endpoints(const std::string& credential_service) const {
    ai::download::HubEndpoints e;
    e.base_url = hub.base_url();
    e.redirects.hosts = {"127.0.0.1"};
    e.redirects.suffixes = {};
    e.redirects.port = static_cast<uint16_t>(cdn.port());
    e.client.ca_file = tls.ca_cert.string();
    e.credential_service = credential_service;
    return e;
}

}  // namespace tarnvik::testing
