/*
 * Decides whether a model file may be accepted, by a cheap look at its header and then a SHA-256
 * over all its bytes. The digest is recorded in a ".sha256" sidecar, and a stamp records which
 * file identity was hashed so that a later check can skip the reading. verify_downloaded_partial
 * judges a finished download before its rename, verify_existing_file judges a file already in
 * place and may delete it, and previously_verified_file only answers whether a file still holds
 * what its sidecar says. They share hash_file and the header checks, whose split between bad
 * content and failed reading decides what may be deleted.
 */
#include "ai/download/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "ai/download/stamp.hpp"
#include "base/fs.hpp"
#include "base/json/json.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai::download {
namespace {

// The largest safetensors header accepted; real headers are a few megabytes at most.
constexpr uint64_t kSafetensorsHeaderLimit = 100u << 20;

std::string sys_error(int e) {
    return fs::os_error_text(e);
}

// Owns one descriptor and closes it on each return path. A negative value is allowed, so the
// result of open can be wrapped first and tested after.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads exactly n bytes (short reads continued); false with errno 0 at an early end.
bool read_exact(int fd, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            // Zero tells an early end from a read error; callers turn it into "early eof".
            errno = 0;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// SHA-256 is 32 bytes, two digits each. Capitals are accepted, so callers lower the text before
// comparing it with a digest from hash_file.
bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// A sidecar's first word: the digest, in the `sha256sum` layout.
std::string_view sidecar_digest_token(std::string_view text) {
    // The cast matters: isspace is undefined for a negative char, which a byte above 0x7F can be.
    // Text of nothing but blanks gives an empty token, which is_hex64 refuses.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    size_t end = 0;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    return text.substr(0, end);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool visible_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    }
    return true;
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Whether some line of a sidecar says the hub confirmed its digest.
bool sidecar_confirmed(std::string_view text) {
    // The whole line has to match, so a sidecar with no source line, such as plain sha256sum
    // output, counts as unconfirmed. The text must stay the same as the one write_checksum_sidecar
    // writes.
    for (auto line : split_path_segments(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim(line) == "# source: remote-etag") return true;
    }
    return false;
}

// The digest is lowercase hex. An empty identity leaves the digest usable but means that no stamp
// may be written for it.
struct HashedFile {
    std::string digest;
    // The file's identity when nothing changed it while it was read: the bytes hashed are
    // the bytes this identity names.
    std::optional<FileIdentity> unchanged;
};

}  // namespace

// Invalid means the content is wrong, Unreadable that it could not be judged. verify_existing_file
// deletes on the first and keeps the file on the second, so an I/O error must not be reported as
// Invalid.
HeaderCheck check_gguf_header(const std::filesystem::path& path) {
    using K = HeaderCheck::Kind;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {K::Unreadable, sys_error(errno)};
    if (st.st_size < 24) return {K::Invalid, "arquivo GGUF truncado (cabeçalho incompleto)"};
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {K::Unreadable, sys_error(errno)};
    unsigned char head[8];
    if (!read_exact(fd.get(), reinterpret_cast<char*>(head), sizeof head)) {
        int e = errno;
        return {K::Unreadable,
                fmt::format("cabeçalho GGUF: {}", e == 0 ? "early eof" : sys_error(e))};
    }
    if (std::memcmp(head, "GGUF", 4) != 0)
        return {K::Invalid, "arquivo baixado não contém o cabeçalho GGUF"};
    // The version is stored low byte first and is put together by shifts, so the host's byte order
    // plays no part: 03 00 00 00 gives 3, while 00 00 00 03 gives 50331648 and is refused.
    uint32_t version = static_cast<uint32_t>(head[4]) | (static_cast<uint32_t>(head[5]) << 8) |
                       (static_cast<uint32_t>(head[6]) << 16) |
                       (static_cast<uint32_t>(head[7]) << 24);
    if (version < 1 || version > 3)
        return {K::Invalid, fmt::format("versão GGUF não suportada: {}", version)};
    return {K::Valid, ""};
}

HeaderCheck check_safetensors_header(const std::filesystem::path& path) {
    using K = HeaderCheck::Kind;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {K::Unreadable, sys_error(errno)};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Ten bytes are the 8-byte length plus the shortest JSON object, "{}".
    if (size < 10) return {K::Invalid, "arquivo safetensors truncado (cabeçalho incompleto)"};
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {K::Unreadable, sys_error(errno)};
    unsigned char len_bytes[8];
    if (!read_exact(fd.get(), reinterpret_cast<char*>(len_bytes), sizeof len_bytes)) {
        int e = errno;
        return {K::Unreadable,
                fmt::format("cabeçalho safetensors: {}", e == 0 ? "early eof" : sys_error(e))};
    }
    uint64_t len = 0;
    // Starting from the last byte puts the low byte lowest: 10 01 followed by six zeros, in hex,
    // gives 272.
    for (int i = 7; i >= 0; --i) len = (len << 8) | len_bytes[i];
    // The length comes from the file itself, so it is bounded before it sizes the buffer below.
    // size - 8 cannot wrap because size is at least 10; a file of 100 bytes may declare at most
    // 92.
    if (len < 2 || len > kSafetensorsHeaderLimit || len > size - 8)
        return {K::Invalid, "arquivo baixado não contém o cabeçalho safetensors"};
    std::string header(static_cast<size_t>(len), '\0');
    if (!read_exact(fd.get(), header.data(), header.size())) {
        int e = errno;
        return {K::Unreadable,
                fmt::format("cabeçalho safetensors: {}", e == 0 ? "early eof" : sys_error(e))};
    }
    // Only the header's form as a JSON object is checked; the entries in it are not compared with
    // the data that follows.
    auto parsed = parse_json(header);
    if (!parsed || !parsed->is_object())
        return {K::Invalid, "arquivo baixado não contém o cabeçalho safetensors"};
    return {K::Valid, ""};
}

HeaderCheck check_file_header(const std::filesystem::path& path, FileKind kind) {
    return kind == FileKind::Gguf ? check_gguf_header(path) : check_safetensors_header(path);
}

namespace {

// Reads the file through one descriptor and compares its identity before and after. A change
// during the read still yields a digest, but without the identity that a stamp needs.
Result<HashedFile, std::string> hash_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Err(sys_error(errno));
    struct stat before {};
    // A failed fstat does not stop the hashing; it only costs the stamp.
    const bool have_before = ::fstat(fd.get(), &before) == 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        // Freeing a null context is allowed, so this covers both a failed allocation and a failed
        // start.
        EVP_MD_CTX_free(ctx);
        return Err(std::string("SHA-256 indisponível"));
    }
    std::vector<char> buf(1u << 20);
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            EVP_MD_CTX_free(ctx);
            return Err(sys_error(e));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    EVP_DigestFinal_ex(ctx, md, &md_len);
    EVP_MD_CTX_free(ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(md_len * 2);
    // The high half of the byte comes first: 0xAB gives "ab", and 32 bytes give 64 characters.
    for (unsigned i = 0; i < md_len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 15]);
    }
    HashedFile hashed{std::move(out), std::nullopt};
    struct stat after {};
    if (have_before && ::fstat(fd.get(), &after) == 0 && identity_of(before) == identity_of(after))
        hashed.unchanged = identity_of(after);
    return hashed;
}

}  // namespace

// Drops the identity. For a partial it would be of no use, since the coming rename moves the
// change time and a stamp made before it would no longer match.
Result<std::string, std::string> file_sha256_hex(const std::filesystem::path& path) {
    auto hashed = hash_file(path);
    if (!hashed.ok()) return Err(hashed.error());
    return std::move(hashed.value().digest);
}

std::filesystem::path checksum_sidecar_path(const std::filesystem::path& path) {
    return std::filesystem::path(path.native() + ".sha256");
}

// Gives the digest only when the reply came from the hub's own scheme, host and port. Weak mark,
// quotes and a "sha256:" prefix are peeled off, and what is left must be 64 hex digits. Other tags
// give none, and the file can then be accepted only as unconfirmed.
std::optional<std::string> linked_etag_digest(const endpoint::Url& hub_url,
                                              const endpoint::Url& current_url,
                                              const std::optional<std::string>& linked_etag) {
    if (hub_url.scheme() != current_url.scheme() || hub_url.host() != current_url.host() ||
        hub_url.port_or_known_default() != current_url.port_or_known_default())
        return std::nullopt;
    if (!linked_etag || !visible_ascii(*linked_etag)) return std::nullopt;
    std::string_view v = trim(*linked_etag);
    if (v.starts_with("W/")) v.remove_prefix(2);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    if (v.size() < 7) return std::nullopt;
    if (v.starts_with("sha256:")) v.remove_prefix(7);
    if (!is_hex64(v)) return std::nullopt;
    return lower(v);
}

Result<void, std::string> write_checksum_sidecar(const std::filesystem::path& model_path,
                                                 const std::string& digest, bool confirmed) {
    std::string name = model_path.filename().native();
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name))
        name = "model.gguf";
    std::string body =
        fmt::format("{}  {}\n{}", digest, name,
                    confirmed ? "# source: remote-etag\n" : "# source: local-digest\n");
    auto written = fs::write_file_atomic(checksum_sidecar_path(model_path), body);
    if (!written)
        return Err(fmt::format("falha ao persistir checksum: {}", written.error().text()));
    return {};
}

ExistingCheck verify_existing_file(const std::filesystem::path& final_path, FileKind kind) {
    using K = ExistingCheck::Kind;
    // The model is removed before its sidecar and stamp. If that removal fails, the sidecar stays
    // and still exposes the mismatch; without it the next call would hash the same bad bytes,
    // record them as correct and accept them.
    auto content_fault = [&](std::string text) -> ExistingCheck {
        std::error_code ec;
        std::filesystem::remove(final_path, ec);
        if (ec) {
            return {K::Failed,
                    {},
                    fmt::format("{}; não foi possível remover GGUF corrompido: {}", text,
                                ec.message())};
        }
        remove_quietly(checksum_sidecar_path(final_path));
        remove_verified_stamp(final_path);
        return {K::Removed, {}, ""};
    };

    auto header = check_file_header(final_path, kind);
    if (header.kind == HeaderCheck::Kind::Invalid) return content_fault(header.text);
    if (header.kind == HeaderCheck::Kind::Unreadable) return {K::Failed, {}, header.text};

    auto sidecar = fs::read_regular_file_bounded(checksum_sidecar_path(final_path), 1u << 16);
    if (!sidecar.ok()) {
        // Only a sidecar that does not exist leads to a fresh digest. Doing so after another read
        // failure could replace a recorded digest with that of damaged bytes.
        if (sidecar.error().kind != fs::ReadFailure::NotFound)
            return {K::Failed,
                    {},
                    fmt::format("falha ao ler sidecar SHA-256: {}", sidecar.error().text)};
        auto hashed = hash_file(final_path);
        if (!hashed.ok()) return {K::Failed, {}, hashed.error()};
        const std::string& digest = hashed.value().digest;
        // With nothing to compare against, the digest only fixes what the file holds now, so it is
        // recorded as local and not confirmed.
        auto wrote = write_checksum_sidecar(final_path, digest, false);
        if (!wrote.ok()) return {K::Failed, {}, wrote.error()};
        if (hashed.value().unchanged)
            write_verified_stamp(final_path, digest, *hashed.value().unchanged);
        return {K::Accepted, {digest, false}, ""};
    }
    const std::string& text = sidecar.value();
    const std::string_view token = sidecar_digest_token(text);
    // A malformed sidecar proves nothing about the model, so both files are left alone.
    if (!is_hex64(token)) return {K::Failed, {}, "sidecar SHA-256 inválido"};
    const std::string recorded = lower(token);
    // The file is read in full here even when a valid stamp exists; this path writes stamps but
    // does not consult them.
    auto hashed = hash_file(final_path);
    if (!hashed.ok()) return {K::Failed, {}, hashed.error()};
    if (hashed.value().digest != recorded) {
        return content_fault(fmt::format("checksum local divergente (esperado {}, obtido {})",
                                         recorded, hashed.value().digest));
    }
    if (hashed.value().unchanged)
        write_verified_stamp(final_path, recorded, *hashed.value().unchanged);
    return {K::Accepted, {recorded, sidecar_confirmed(text)}, ""};
}

// A doubt of whatever kind gives none. Unlike verify_existing_file, this neither deletes the model
// nor writes its sidecar; the stamp is the only file it changes.
std::optional<VerifiedDigest> previously_verified_file(const std::filesystem::path& final_path,
                                                       FileKind kind) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(final_path, ec)) return std::nullopt;
    if (check_file_header(final_path, kind).kind != HeaderCheck::Kind::Valid) return std::nullopt;
    auto sidecar = fs::read_regular_file_bounded(checksum_sidecar_path(final_path), 1u << 16);
    if (!sidecar.ok()) return std::nullopt;
    const std::string& text = sidecar.value();
    const std::string_view token = sidecar_digest_token(text);
    if (!is_hex64(token)) return std::nullopt;
    const std::string recorded = lower(token);
    const VerifiedDigest verified{recorded, sidecar_confirmed(text)};
    // Bytes a stamp still names were hashed before: nothing to read again.
    auto current = path_identity(final_path);
    // The stamp has to agree with both the sidecar's digest and the file's present identity, so an
    // edited sidecar or a touched file leads to a full hash.
    if (current && stamp_vouches(final_path, recorded, *current)) return verified;
    auto hashed = hash_file(final_path);
    if (!hashed.ok()) return std::nullopt;
    if (hashed.value().digest != recorded) {
        remove_verified_stamp(final_path);  // it names bytes that are gone
        return std::nullopt;
    }
    // A new stamp spares the next call this read, as long as the file stayed unchanged during it.
    if (hashed.value().unchanged)
        write_verified_stamp(final_path, recorded, *hashed.value().unchanged);
    return verified;
}

// Runs the header check first because it can reject a file without reading all of it. Wrong
// content drops the partial and its record, since resuming would keep the bad bytes.
Result<VerifiedDigest, std::string> verify_downloaded_partial(
    const std::filesystem::path& partial, const std::filesystem::path& identity,
    const std::filesystem::path& final_path, const std::optional<std::string>& expected_digest,
    FileKind kind) {
    auto header = check_file_header(partial, kind);
    if (header.kind != HeaderCheck::Kind::Valid) {
        remove_quietly(partial);
        remove_quietly(identity);
        return Err(header.text);
    }
    // A failed read during hashing is no verdict on the content, so partial and record stay.
    auto digest = file_sha256_hex(partial);
    if (!digest.ok()) return Err(digest.error());
    if (expected_digest && *expected_digest != digest.value()) {
        remove_quietly(partial);
        remove_quietly(identity);
        return Err(fmt::format("checksum SHA-256 divergente (esperado {}, obtido {})",
                               *expected_digest, digest.value()));
    }
    // An expected digest that got this far has matched, so its presence alone means confirmed.
    const bool confirmed = expected_digest.has_value();
    // Written before the caller's rename, so the model does not appear under its final name
    // without a digest. The caller removes the sidecar again if the rename fails.
    auto wrote = write_checksum_sidecar(final_path, digest.value(), confirmed);
    if (!wrote.ok()) return Err(wrote.error());
    return VerifiedDigest{digest.value(), confirmed};
}

}  // namespace tarnvik::ai::download
