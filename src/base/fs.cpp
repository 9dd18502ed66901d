#include "base/fs.hpp"

#include <fcntl.h>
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
    out.resize(
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit) + 1));
    size_t got = 0;
    // The size may change while reading; never read more than limit + 1 bytes.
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
    const uint64_t want = max_bytes + 1;
    out.bytes.resize(
        static_cast<size_t>(std::min<uint64_t>(want, static_cast<uint64_t>(st.st_size) + 1)));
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

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path dir = target.parent_path();
    std::filesystem::path tmp =
        (dir.empty() ? std::filesystem::path(".") : dir) /
        fmt::format(".{}.tmp-{}", target.filename().string(), new_uuid_v4());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Err(Error(fmt::format("{}: {}", tmp.string(), os_error_text(errno))));
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Err(Error(fmt::format("{}: {}", target.string(), os_error_text(e))));
    };
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err(Error(fmt::format("{}: {}", target.string(), os_error_text(e))));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err(Error(fmt::format("{}: {}", target.string(), os_error_text(e))));
    }
    return Ok();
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
