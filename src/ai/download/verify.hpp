#pragma once
// The checks a downloaded or already present model file must pass before it is accepted: the
// format header (GGUF, or safetensors for add-ons), its SHA-256, the digest the hub announces,
// and the checksum sidecar written beside every accepted file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/download/plan.hpp"
#include "ai/endpoint/url.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::download {

struct HeaderCheck {
    enum class Kind : uint8_t { Valid, Invalid, Unreadable };
    Kind kind = Kind::Valid;
    std::string text;  // why, for Invalid (content fault) and Unreadable (I/O fault)
};

HeaderCheck check_gguf_header(const std::filesystem::path& path);
// An 8-byte little-endian length, then one JSON object of exactly that many bytes.
HeaderCheck check_safetensors_header(const std::filesystem::path& path);
HeaderCheck check_file_header(const std::filesystem::path& path, FileKind kind);

// 64 lowercase hex digits, read through one 1 MiB buffer; or the system's error text.
Result<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

std::filesystem::path checksum_sidecar_path(const std::filesystem::path& path);

// The hub's digest for the file from an `x-linked-etag` value, when the response came from
// the hub's own origin; else none.
std::optional<std::string> linked_etag_digest(const endpoint::Url& hub_url,
                                              const endpoint::Url& current_url,
                                              const std::optional<std::string>& linked_etag);

// "{digest}  {name}\n# source: remote-etag\n" (or local-digest), file mode 0600.
Result<void, std::string> write_checksum_sidecar(const std::filesystem::path& model_path,
                                                 const std::string& digest, bool confirmed);

using VerifiedDigest = std::pair<std::string, bool>;  // (digest, confirmed by the hub)

struct ExistingCheck {
    enum class Kind : uint8_t { Accepted, Removed, Failed };
    Kind kind = Kind::Accepted;
    VerifiedDigest digest;
    std::string text;  // Failed: the text that ends the transfer
};

// A present final file: header, then its sidecar's digest recomputed (or a local-digest
// sidecar written when there is none), and its verified stamp recorded. A content fault
// removes the file, its sidecar and its stamp (Removed: download it again); an I/O fault
// leaves everything and fails.
ExistingCheck verify_existing_file(const std::filesystem::path& final_path, FileKind kind);

// A final file an earlier download accepted: its header holds and its sidecar's digest
// matches, taken from its verified stamp when that still names the file's bytes, else
// recomputed (and the stamp then recorded, or dropped when the digest differs). Writes
// nothing else; none when any of that fails.
std::optional<VerifiedDigest> previously_verified_file(const std::filesystem::path& final_path,
                                                       FileKind kind);

// A finished partial: header and digest (against the hub's when known), then the sidecar for
// the final path. Content faults remove the partial and its identity record.
Result<VerifiedDigest, std::string> verify_downloaded_partial(
    const std::filesystem::path& partial, const std::filesystem::path& identity,
    const std::filesystem::path& final_path, const std::optional<std::string>& expected_digest,
    FileKind kind);

}  // namespace tarnvik::ai::download
