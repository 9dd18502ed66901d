/*
 * Brings one repository file into the models folder and gives it its final name once its bytes are
 * checked. transfer_model_file works through numbered steps whose order matters: budget, existing
 * copy, lock, identity, request, body, verification, rename. Between calls the state lives in the
 * partial file and its identity record; within a call it lives in the descriptor held by
 * PartialLock, which carries both the lock and the write position. The helpers ahead of it do the
 * size arithmetic, URL joining and header parsing that those steps rely on.
 */
#include "ai/download/transfer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/download/verify.hpp"
#include "base/fs.hpp"
#include "base/json/json.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::ai::download {
namespace {

constexpr uint64_t kMiB = 1048576;

std::string sys_error(int e) {
    return fs::os_error_text(e);
}

// A failed removal is ignored, because callers clean up on the way to a result that this error
// must not replace.
void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// An empty string passes, so callers test for a missing header themselves. Line breaks, DEL and
// bytes above 0x7E are refused before a header value is parsed or joined into a URL.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    }
    return true;
}

// Decimal u64 with an optional leading "+".
std::optional<uint64_t> parse_u64(std::string_view s) {
    // "+12" gives 12, while an empty string and a lone "+" give none, hence the emptiness test
    // after the sign is gone.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Both steps are checked: 18446744073709551615 parses, and 18446744073709551616 gives none
        // at the addition instead of wrapping to 0.
        if (__builtin_mul_overflow(v, 10u, &v)) return std::nullopt;
        if (__builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v)) return std::nullopt;
    }
    return v;
}

// The partial file of this transfer, opened and locked for as long as the transfer runs, so
// a second transfer of the same destination cannot interleave its bytes with ours. A
// partial that still holds no byte when the transfer ends has nothing to resume: it goes,
// with its identity record, so no empty file is left behind.
class PartialLock {
  public:
    PartialLock() = default;
    // A copy would close the same descriptor twice, and the first close would already end the
    // lock.
    PartialLock(const PartialLock&) = delete;
    PartialLock& operator=(const PartialLock&) = delete;
    ~PartialLock() {
        // A transfer that fails after step 15 but before its first body byte ends here with
        // partial and record both removed. The unlink comes before the close, so the name goes
        // while the lock is still held.
        if (fd_ < 0) return;
        struct stat held {};
        struct stat named {};
        // Only while the name still is our file: after the rename it is the model itself.
        if (::fstat(fd_, &held) == 0 && held.st_size == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlink(path_.c_str());
            remove_quietly(download_meta_path(path_));
        }
        ::close(fd_);
    }
    // Opens (creating, mode 0600) and locks; false with `busy` when another holds it.
    bool acquire(const std::filesystem::path& p, bool& busy, std::string& error) {
        busy = false;
        path_ = p;
        // There is no O_TRUNC because the open comes before the lock, and bytes kept by an earlier
        // call must survive it. O_NOFOLLOW turns a symbolic link at this name into an error, and
        // O_CLOEXEC keeps the descriptor, and the lock with it, from living on in a program
        // started by exec.
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error = sys_error(errno);
            return false;
        }
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, so a second transfer reports
        // busy instead of waiting. Only an interrupting signal leads to another try.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd_);
            // With -1 the destructor does nothing. Otherwise it could unlink the file of the
            // transfer that does hold the lock, if that one has not yet written a byte.
            fd_ = -1;
            if (e == EWOULDBLOCK) {
                busy = true;
                return false;
            }
            error = sys_error(e);
            return false;
        }
        return true;
    }
    int fd() const { return fd_; }
    // Drops the bytes kept so far without giving up the lock.
    void discard() {
        // The result can be ignored because step 17 truncates again and checks it before a byte is
        // written.
        if (fd_ >= 0) (void)::ftruncate(fd_, 0);
    }

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

endpoint::Url origin_of(const endpoint::Url& u) {
    // Scheme, host and an explicit port are joined and parsed afresh, which leaves path and query
    // behind. If that text does not parse, the URL comes back unchanged.
    std::string href = u.scheme() + "://" + u.host();
    if (u.port()) href += ":" + std::to_string(*u.port());
    auto parsed = endpoint::parse_url(href + "/");
    return parsed.ok() ? parsed.value() : u;
}

// A Location value resolved against the URL that answered with it.
Result<endpoint::Url, std::string> resolve_location(const endpoint::Url& current,
                                                    std::string_view location) {
    // A value that parses on its own is taken as it stands. Otherwise "//" borrows the scheme, "/"
    // the origin, and anything else the folder of the current path, so "d" seen at /a/b/c becomes
    // /a/b/d. The "//" test has to come before the "/" test, which such a value would also match.
    // The caller still checks the result against the approved hosts.
    auto absolute = endpoint::parse_url(location);
    if (absolute.ok()) return absolute;
    std::string href;
    if (location.starts_with("//")) {
        href = current.scheme() + ":" + std::string(location);
    } else {
        std::string base = origin_of(current).href();
        base.pop_back();  // the "/" of the origin's path
        if (location.starts_with("/")) {
            href = base + std::string(location);
        } else {
            std::string path = current.path();
            auto slash = path.rfind('/');
            path = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
            href = base + path + std::string(location);
        }
    }
    return endpoint::parse_url(href);
}

}  // namespace

uint64_t transfer_budget(uint64_t expected_total) {
    // A total of 1 GiB has a twentieth of about 51 MiB and gets 64 MiB; 4 GiB gets about 205 MiB;
    // 20 GiB would give 1024 MiB and is held to 512 MiB.
    uint64_t margin = std::clamp<uint64_t>(expected_total / 20, 64 * kMiB, 512 * kMiB);
    return sat_add(expected_total, margin);
}

std::filesystem::path partial_path_for(const std::filesystem::path& final_path) {
    std::filesystem::path p = final_path;
    // Only the last suffix is replaced, so "model-v1.5" becomes "model-v1.part". Two names that
    // differ only in that suffix share one partial; the lock keeps their transfers apart and the
    // identity record keeps one from resuming the other's bytes.
    if (p.has_extension()) {
        p.replace_extension("part");
        return p;
    }
    return std::filesystem::path(final_path.native() + ".part");
}

std::filesystem::path download_meta_path(const std::filesystem::path& partial) {
    return std::filesystem::path(partial.native() + ".meta");
}

std::optional<uint64_t> partial_identity_matches(const std::filesystem::path& partial,
                                                 std::string_view repo, std::string_view file) {
    struct stat st {};
    // A missing partial, or a record that is missing, over 64 KiB, malformed or about another
    // file, gives none. The caller reads that as nothing to resume, so doubt costs a full download
    // and not a mixed file.
    if (::stat(partial.c_str(), &st) != 0) return std::nullopt;
    auto record = fs::read_regular_file_bounded(download_meta_path(partial), 1u << 16);
    if (!record.ok()) return std::nullopt;
    auto parsed = parse_json(record.value());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json json = std::move(parsed).value();
    auto r = json.find("repo");
    auto f = json.find("file");
    // The type tests must come before get_ref, which throws when the value is not a string.
    if (r == json.end() || f == json.end() || !r->is_string() || !f->is_string())
        return std::nullopt;
    if (r->get_ref<const std::string&>() != repo || f->get_ref<const std::string&>() != file)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// Accepts only a range that starts at the requested byte and runs to the end of the file. For
// start 100, "bytes 100-999/1000" gives a total of 1000 and a length of 900. An unknown total
// written as "*" does not parse as a number and is refused.
Result<std::pair<uint64_t, uint64_t>, std::string> check_resume_range(
    const std::optional<std::string>& content_range, uint64_t start,
    std::optional<uint64_t> content_length) {
    const std::string invalid = "resposta de retomada sem Content-Range válido";
    if (!content_range || !visible_ascii(*content_range)) return Err(invalid);
    std::string_view v = *content_range;
    if (!v.starts_with("bytes ")) return Err(invalid);
    v.remove_prefix(6);
    auto slash = v.find('/');
    if (slash == std::string_view::npos) return Err(invalid);
    auto range = v.substr(0, slash);
    auto dash = range.find('-');
    if (dash == std::string_view::npos) return Err(invalid);
    auto first = parse_u64(range.substr(0, dash));
    auto last = parse_u64(range.substr(dash + 1));
    auto total = parse_u64(v.substr(slash + 1));
    if (!first || !last || !total) return Err(invalid);
    if (*first != start)
        return Err(fmt::format("retomada inconsistente: solicitado byte {}, servidor iniciou em {}",
                               start, *first));
    // "bytes 100-499/1000" fails here because the range stops short of the end. Testing last
    // against total first also means that last + 1 cannot overflow.
    if (!(*last >= start && *last < *total && *total == *last + 1))
        return Err(fmt::format("retomada inconsistente: intervalo declarado {}-{}/{}", *first,
                               *last, *total));
    uint64_t length = *last - start + 1;
    // Content-Length counts the bytes of this range, not the whole file; it may be absent, but it
    // may not disagree.
    if (content_length && *content_length != length)
        return Err(fmt::format(
            "retomada inconsistente: Content-Length não corresponde aos {} bytes declarados",
            length));
    return std::make_pair(*total, length);
}

Result<void, std::string> check_free_space(const std::filesystem::path& path, uint64_t remaining) {
    uint64_t need = sat_add(remaining, kSpaceReserve);
    auto free_bytes = available_disk_bytes(path);
    // When the free space cannot be found out, the transfer goes ahead, and a full disk then shows
    // as a write error in step 18.
    if (free_bytes && *free_bytes < need) return Err(insufficient_space_text(*free_bytes, need));
    return {};
}

Result<TransferOutcome, std::string> transfer_model_file(const TransferArgs& a,
                                                         const endpoint::HttpClient& client,
                                                         const RegistryHandle& registry,
                                                         const HubEndpoints& hub) {
    const TransferFigures& fig = a.figures;
    const std::string& key = a.progress_key;

    // 1. Budget.
    const uint64_t budget = transfer_budget(fig.expected_total);
    // Without this test the unsigned subtraction below would wrap to a huge allowance.
    if (budget < fig.used_before) return Err(std::string("download excedeu o orçamento total"));
    // This bounds the whole size of this file, kept bytes included, and is the limit for an
    // existing copy, a partial, the declared size and the growing body.
    const uint64_t remaining = budget - fig.used_before;

    // 2. Final path and its folder.
    const std::filesystem::path final_path = a.models_root / a.destination;
    if (final_path.has_parent_path()) {
        auto made = fs::create_dirs_private(final_path.parent_path());
        if (!made)
            return Err(fmt::format("falha ao criar pasta do modelo: {}", made.error().text()));
    }

    // 3. A copy already present.
    std::error_code ec;
    if (std::filesystem::is_regular_file(final_path, ec)) {
        // The share stands in for the size when the file's length cannot be read.
        uint64_t size = a.share;
        auto len = std::filesystem::file_size(final_path, ec);
        if (!ec) size = static_cast<uint64_t>(len);
        // An oversized copy is reported and left in place; nothing has been hashed yet, so nothing
        // shows it to be corrupt.
        if (size > remaining)
            return Err(std::string("arquivo local excede o tamanho máximo esperado"));
        mark_existing_checking(registry, key, fig, size);
        auto check = verify_existing_file(final_path, a.kind);
        if (check.kind == ExistingCheck::Kind::Accepted) {
            mark_existing_done(registry, key, fig, size, check.digest.first, check.digest.second);
            return TransferOutcome{final_path.string(), check.digest.first, size, size,
                                   check.digest.second};
        }
        if (check.kind == ExistingCheck::Kind::Failed) return Err(check.text);
        // Removed as corrupt: fetch it again.
    }

    // 4. Partial, identity record and the lock that makes this transfer their only writer.
    const std::filesystem::path partial = partial_path_for(final_path);
    const std::filesystem::path identity = download_meta_path(partial);
    // Declared at function level so that the lock outlasts verification and the rename, not just
    // the body.
    PartialLock lock;
    {
        bool busy = false;
        std::string error;
        if (!lock.acquire(partial, busy, error)) {
            if (busy) return Err(std::string(kTransferBusyText));
            return Err(error);
        }
    }

    // 5. Identity.
    uint64_t resume = partial_identity_matches(partial, a.repo, a.file).value_or(0);
    // A partial already larger than the allowance could never pass step 13, so the file starts
    // again from byte 0.
    if (resume > remaining) {
        lock.discard();
        remove_quietly(identity);
        resume = 0;
    }
    // 6. Stale bytes of another file or of an unknown origin.
    if (resume == 0) {
        // The size is read from the locked descriptor. The old bytes must go before step 15 writes
        // a record, or a later call would take them for bytes of this file.
        struct stat st {};
        if (::fstat(lock.fd(), &st) == 0 && st.st_size > 0) {
            lock.discard();
            remove_quietly(identity);
        }
    }

    // 7. Free space before asking.
    {
        // A share of 1000 with 400 bytes kept leaves 600 to find room for. A partial longer than
        // its share leaves 0, where plain subtraction would wrap.
        uint64_t share_left = a.share > resume ? a.share - resume : 0;
        auto space = check_free_space(final_path, share_left);
        if (!space.ok()) return Err(space.error());
    }

    // 8. Registry: connecting.
    mark_begin(registry, key, fig, a.share, resume);

    // 9. URL.
    auto url9 = hub_download_url(hub.base_url, a.repo, a.file, a.kind == FileKind::Safetensors);
    if (!url9.ok()) return Err(url9.error());
    const endpoint::Url hub_url = url9.value();

    // 10. Token (never logged, never sent to another origin).
    std::optional<std::string> token =
        hub.credential_service.empty()
            ? process_security::load_builtin_credential("HF_TOKEN")
            : process_security::load_builtin_credential("HF_TOKEN", hub.credential_service);

    // 11. Request loop with hand-followed redirects.
    auto keep_suffix = [resume](std::string text) {
        // The promise of a kept partial is added only when there were bytes to resume from.
        if (resume > 0) return fmt::format("{}; parcial preservado para retomada", text);
        return text;
    };
    endpoint::Url current = hub_url;
    std::optional<std::string> expected_digest;
    std::optional<endpoint::HttpResponse> response;
    for (int attempt = 0;; ++attempt) {
        auto req = endpoint::HttpRequest::get(current);
        // Rebuilt for each hop, so the host that finally serves the bytes is asked for the same
        // range.
        if (resume > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", resume));
        // The origin is compared again on each hop: a redirect elsewhere travels without the
        // token, and one back to the hub carries it again.
        if (token && same_origin(current, hub_url))
            req.headers.emplace_back("Authorization", "Bearer " + *token);
        auto sent = client.send(req);
        if (!sent.ok()) return Err(keep_suffix("falha de rede ao baixar modelo"));
        endpoint::HttpResponse r = std::move(sent).value();
        // The hub may name the digest on the redirect and not on the final reply, so the first one
        // found is kept across hops. linked_etag_digest gives none for a reply from another
        // origin, so a storage host cannot supply the expected value.
        if (!expected_digest)
            expected_digest = linked_etag_digest(hub_url, current, r.header("x-linked-etag"));
        const int status = r.status();
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            // Attempts 0 to 4 may each follow a redirect; a redirect in answer to the sixth
            // request is refused.
            if (attempt >= 5) return Err(keep_suffix("download excedeu o limite de redirects"));
            auto location = r.header("Location");
            if (!location || !visible_ascii(*location))
                return Err(keep_suffix("redirect de download sem destino válido"));
            auto next = resolve_location(current, *location);
            if (!next.ok()) return Err(keep_suffix("redirect de download inválido"));
            // The target is checked before it becomes current, so no request goes to a host
            // outside the approved set.
            if (!is_allowed_redirect(next.value(), hub.redirects))
                return Err(keep_suffix("redirect de download fora dos hosts aprovados"));
            current = std::move(next).value();
            continue;
        }
        response.emplace(std::move(r));
        break;
    }
    endpoint::HttpResponse& resp = *response;

    // 12. Status.
    const int status = resp.status();
    uint64_t start = 0;
    uint64_t expected_size = 0;
    std::optional<uint64_t> content_length = resp.content_length();
    // A partial that already holds all 1000 bytes of a file asks for "bytes=1000-", which a server
    // answers with 416. Dropping partial and record lets the next call start from byte 0.
    if (status == 416) {
        remove_quietly(partial);
        remove_quietly(identity);
        return Err(
            std::string("servidor rejeitou a retomada; parcial descartado, tente novamente"));
    }
    if (status < 200 || status > 299) {
        std::string text = "falha HTTP";
        if (status == 401 || status == 403)
            text = "acesso restrito no HuggingFace (modelo pode exigir aceite de licença)";
        else if (status == 404)
            text = "arquivo não encontrado no repositório";
        return Err(fmt::format("{} ({})", text, status));
    }
    if (status == 206) {
        auto range = check_resume_range(resp.header("Content-Range"), resume, content_length);
        if (!range.ok()) {
            // A reply that does not continue exactly where the partial ends cannot extend it, so
            // the kept bytes are given up.
            remove_quietly(partial);
            remove_quietly(identity);
            return Err(range.error());
        }
        expected_size = range.value().first;
        start = resume;
        // From here content_length is the length of the range, while expected_size is the size of
        // the whole file: resuming at 400 of 1000 gives 600 and 1000.
        content_length = range.value().second;
    } else {
        // Without a length the body's own end sets the size; the budget bounds it, and the
        // digest and the catalog's figure check it once it is in.
        resume = 0;
        // Any other success code carries the file from its beginning, even when a range was asked
        // for, so step 17 will cut the partial to nothing.
        start = 0;
        expected_size = content_length.value_or(0);
    }

    // 13. Budget of the reply.
    if (expected_size > remaining) {
        remove_quietly(partial);
        remove_quietly(identity);
        return Err(std::string("resposta remota excede o tamanho máximo esperado"));
    }
    // 14. Free space for what is left to come.
    {
        auto space =
            check_free_space(final_path, expected_size > start ? expected_size - start : 0);
        if (!space.ok()) return Err(space.error());
    }
    // 15. Identity record.
    {
        // The record must exist before the first body byte: step 6 of a later call drops bytes
        // that have no matching record.
        nlohmann::json record = {{"file", a.file}, {"repo", a.repo}};
        auto wrote = fs::write_file_atomic(identity, record.dump());
        if (!wrote)
            return Err(
                fmt::format("falha ao registrar identidade do download: {}", wrote.error().text()));
    }
    // 16. Registry: downloading.
    mark_downloading(registry, key, fig, expected_size, start, resume);

    // 17. Position the partial: append after the kept bytes, or start over.
    const int fd = lock.fd();
    // The descriptor still stands at offset 0 after the open, so without the seek a resumed body
    // would overwrite the kept bytes.
    if (::ftruncate(fd, static_cast<off_t>(start)) != 0 ||
        ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
        return Err(sys_error(errno));

    // 18. Body.
    uint64_t received = 0;
    uint64_t position = start;
    const auto u64_text = std::string("tamanho do download excedeu u64; parcial preservado");
    std::string bytes;
    for (;;) {
        // A false value marks the end of the body. The limits below are tested before the chunk is
        // written, so what stays in the partial for a later resume is within them.
        auto chunk = resp.next_chunk_into(bytes);
        if (!chunk.ok()) return Err(fmt::format("{}; parcial preservado", chunk.error().message));
        if (!chunk.value()) break;
        uint64_t next_received = 0;
        if (__builtin_add_overflow(received, static_cast<uint64_t>(bytes.size()), &next_received))
            return Err(u64_text);
        if (content_length && *content_length < next_received)
            return Err(fmt::format(
                "resposta excedeu o intervalo declarado de {} bytes; parcial preservado",
                *content_length));
        uint64_t next_position = 0;
        if (__builtin_add_overflow(start, next_received, &next_position)) return Err(u64_text);
        // For a body without a declared length this is the only bound on its size.
        if (next_position > remaining)
            return Err(std::string(
                "resposta remota excede o tamanho máximo esperado; parcial preservado"));
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
            if (n < 0 && errno == EINTR) continue;
            // A write that takes no bytes sets no errno, so it is reported as EIO; trying again
            // could loop for ever.
            if (n <= 0) {
                int e = n < 0 ? errno : EIO;
                return Err(fmt::format("{}; parcial preservado", sys_error(e)));
            }
            off += static_cast<size_t>(n);
        }
        received = next_received;
        position = next_position;
        mark_received(registry, key, fig, position);
    }
    // 19. On disk before it is checked.
    if (::fsync(fd) != 0) return Err(fmt::format("{}; parcial preservado", sys_error(errno)));

    // 20. Lengths.
    if (content_length && *content_length != received)
        return Err(fmt::format(
            "download truncado: corpo contém {} de {} bytes declarados; parcial preservado",
            received, *content_length));
    // Without a declared size the received length becomes the size reported from here on.
    if (expected_size == 0) expected_size = position;
    if (position != expected_size)
        return Err(fmt::format("download truncado: recebido {} de {} bytes; parcial preservado",
                               position, expected_size));
    // A body that came without a length may have been cut short: the last file brings the
    // job to the catalog's figure, less the margin the budget allows above it.
    if (!content_length && fig.file_index == fig.file_count) {
        // For a total of 10240 MiB the margin is 512 MiB and the floor 9728 MiB. For 40 MiB the
        // margin of 64 MiB exceeds the total, so the floor is 0 and the test lets any length
        // through.
        const uint64_t margin = transfer_budget(fig.expected_total) - fig.expected_total;
        const uint64_t floor = fig.expected_total > margin ? fig.expected_total - margin : 0;
        const uint64_t job_total = sat_add(fig.used_before, position);
        if (job_total < floor)
            return Err(fmt::format("download truncado: recebido {} de {} bytes; parcial preservado",
                                   job_total, fig.expected_total));
    }

    // 21-22. Verification.
    mark_verifying(registry, key);
    auto verified =
        verify_downloaded_partial(partial, identity, final_path, expected_digest, a.kind);
    if (!verified.ok()) return Err(verified.error());

    // 23-24. Into place; the lock goes with the descriptor when this call returns.
    if (::rename(partial.c_str(), final_path.c_str()) != 0) {
        // errno is read before the cleanup can change it. Verification has already written the
        // sidecar for the final name, and it must not stay behind without its model.
        int e = errno;
        remove_quietly(checksum_sidecar_path(final_path));
        return Err(sys_error(e));
    }
    remove_quietly(identity);

    // 25-26.
    const auto& [digest, confirmed] = verified.value();
    mark_file_done(registry, key, fig, expected_size, digest, confirmed);
    // The fourth value is the count of reused bytes: a file of 1000 resumed at 400 reports 400,
    // and a full fetch reports 0.
    return TransferOutcome{final_path.string(), digest, expected_size, start, confirmed};
}

}  // namespace tarnvik::ai::download
