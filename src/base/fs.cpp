#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/uuid.hpp"

namespace tarnvik::fs {

std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

namespace {
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The first read asks for at least this much, whatever size the file reports: files of
// /proc and /sys report 0, and a sysctl file gives its whole value to the first read only
// (a read past offset 0 meets its end), so a buffer sized from st_size would keep one byte.
constexpr uint64_t kFirstReadAtLeast = 4096;

// The buffer of the first read: the reported size plus one (to see the end in the same
// read), at least kFirstReadAtLeast, never more than `cap` bytes.
size_t first_read_size(const struct stat& st, uint64_t cap) {
    const uint64_t reported = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) + 1 : 0;
    return static_cast<size_t>(std::min(cap, std::max(reported, kFirstReadAtLeast)));
}
}  // namespace

Result<std::string, ReadError> read_regular_file_bounded(const std::filesystem::path& path,
                                                         uint64_t limit) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f.fd < 0) {
        int e = errno;
        return Err(ReadError{e == ENOENT ? ReadFailure::NotFound : ReadFailure::Io,
                             fmt::format("{}: {}", path.string(), os_error_text(e))});
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        return Err(
            ReadError{ReadFailure::Io, fmt::format("{}: {}", path.string(), os_error_text(errno))});
    }
    if (!S_ISREG(st.st_mode)) {
        return Err(ReadError{ReadFailure::NotRegular,
                             fmt::format("{}: not a regular file", path.string())});
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        return Err(ReadError{ReadFailure::TooLarge,
                             fmt::format("{}: file larger than {} bytes", path.string(), limit)});
    }
    // Back to blocking reads now that it is known to be a regular file.
    int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string out;
    out.resize(first_read_size(st, limit + 1));
    size_t got = 0;
    // The size may change while reading, or be unknown; never read more than limit + 1 bytes.
    while (true) {
        if (got == out.size()) {
            if (got > limit) break;
            out.resize(std::min<uint64_t>(out.size() * 2 + 1, limit + 1));
        }
        ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(ReadError{ReadFailure::Io,
                                 fmt::format("{}: {}", path.string(), os_error_text(errno))});
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > limit) {
        return Err(ReadError{ReadFailure::TooLarge,
                             fmt::format("{}: file larger than {} bytes", path.string(), limit)});
    }
    out.resize(got);
    return out;
}

Result<FilePrefix, ReadError> read_regular_file_prefix_nofollow(const std::filesystem::path& path,
                                                                uint64_t max_bytes) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (f.fd < 0) {
        const int e = errno;
        const ReadFailure kind = e == ENOENT  ? ReadFailure::NotFound
                                 : e == ELOOP ? ReadFailure::NotRegular
                                              : ReadFailure::Io;
        return Err(ReadError{kind, fmt::format("{}: {}", path.string(), os_error_text(e))});
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        return Err(
            ReadError{ReadFailure::Io, fmt::format("{}: {}", path.string(), os_error_text(errno))});
    }
    if (!S_ISREG(st.st_mode)) {
        return Err(ReadError{ReadFailure::NotRegular,
                             fmt::format("{}: not a regular file", path.string())});
    }
    int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    // One byte past the limit tells a longer file from one of exactly max_bytes.
    FilePrefix out;
    out.mode = st.st_mode & 07777;
    out.links = static_cast<uint64_t>(st.st_nlink);
    const uint64_t want = max_bytes + 1;
    out.bytes.resize(first_read_size(st, want));
    size_t got = 0;
    while (got < want) {
        if (got == out.bytes.size())
            out.bytes.resize(
                static_cast<size_t>(std::min<uint64_t>(want, out.bytes.size() * 2 + 1)));
        ssize_t n = ::read(f.fd, out.bytes.data() + got, out.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(ReadError{ReadFailure::Io,
                                 fmt::format("{}: {}", path.string(), os_error_text(errno))});
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.truncated = got > max_bytes;
    out.bytes.resize(static_cast<size_t>(std::min<uint64_t>(got, max_bytes)));
    return out;
}

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path dir = target.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

std::string temporary_prefix(const std::filesystem::path& target) {
    return fmt::format(".{}.tmp-", target.filename().string());
}

// The hyphenated lower-case form new_uuid_v4 gives.
bool is_uuid_v4_text(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

int flock_retry(int fd, int op) {
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// A new temporary file beside the target, created exclusively and locked. A sweep of stale
// temporaries unlinks a file only while it holds that lock, so a file still linked once
// the lock is ours can no longer be taken; one that a sweep took between the create and
// the lock is left for a new name.
Result<int, Error> create_locked_temporary(const std::filesystem::path& target,
                                           std::filesystem::path& tmp) {
    for (int attempt = 0;; ++attempt) {
        tmp = folder_of(target) / (temporary_prefix(target) + new_uuid_v4());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return Err(Error(fmt::format("{}: {}", tmp.string(), os_error_text(errno))));
        struct stat st {};
        int e = flock_retry(fd, LOCK_EX);
        if (e == 0 && ::fstat(fd, &st) != 0) e = errno;
        if (e == 0 && st.st_nlink > 0) return fd;
        if (e != 0) {
            ::unlink(tmp.c_str());
            ::close(fd);
            return Err(Error(fmt::format("{}: {}", tmp.string(), os_error_text(e))));
        }
        ::close(fd);
        if (attempt == 3) {
            return Err(Error(fmt::format("{}: {}", tmp.string(), os_error_text(ENOENT))));
        }
    }
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path tmp;
    auto created = create_locked_temporary(target, tmp);
    if (!created) return Err(std::move(created).error());
    Fd f;
    f.fd = *created;
    // The temporary is unlinked while still locked, so no sweep ever sees it half gone.
    auto fail = [&](int e) {
        ::unlink(tmp.c_str());
        return Err(Error(fmt::format("{}: {}", target.string(), os_error_text(e))));
    };
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(f.fd) != 0) return fail(errno);
    // Renamed while the lock is held; the bytes are synced, so the close that follows
    // cannot lose them.
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    return Ok();
}

size_t remove_stale_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path dir = folder_of(target);
    const std::string prefix = temporary_prefix(target);
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* listing = ::fdopendir(dir_fd);
    if (listing == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    size_t removed = 0;
    while (const struct dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix) || !is_uuid_v4_text(name.substr(prefix.size()))) continue;
        Fd f;
        f.fd = ::openat(dir_fd, entry->d_name,
                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (f.fd < 0) continue;  // a link (ELOOP), or gone already
        struct stat held {};
        if (::fstat(f.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid())
            continue;
        // A writer that is still running holds the lock until its rename.
        if (flock_retry(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // Unlinked only while the name still leads to the file that was checked.
        struct stat named {};
        if (::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            continue;
        if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

Status create_dirs_private(const std::filesystem::path& dir) {
    if (dir.empty()) return Ok();
    std::filesystem::path acc;
    for (const auto& part : dir) {
        acc /= part;
        if (::mkdir(acc.c_str(), 0700) != 0) {
            int e = errno;
            if (e == EEXIST) continue;
            return Err(Error(fmt::format("{}: {}", acc.string(), os_error_text(e))));
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Err(Error(fmt::format("{}: not a directory", dir.string())));
    }
    return Ok();
}

}  // namespace tarnvik::fs
