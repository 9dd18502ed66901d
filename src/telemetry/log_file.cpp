#include "telemetry/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"

namespace tarnvik::telemetry {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

Error os_error(int err) {
    return Error(fs::os_error_text(err));
}

const char* const kUnsafeDir = "diretório de log inseguro";
const char* const kUnsafeFile = "arquivo de log inseguro";
const char* const kFileChanged = "arquivo de log mudou durante a abertura";

int fchmod_retrying(int fd, mode_t mode) {
    int rc = 0;
    do {
        rc = ::fchmod(fd, mode);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

Status ensure_log_dir_safely(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        int e = errno;
        if (e != ENOENT) return Err(os_error(e));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);  // 0777 before the umask
        if (ec) return Err(Error(fs::os_error_text(ec.value())));
    } else if (!S_ISDIR(st.st_mode)) {
        return Err(Error(kUnsafeDir));
    }
    // Through a handle opened without following links, so a folder swapped for a link in
    // between is refused rather than having its target's mode changed.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        int e = errno;
        if (e == ELOOP || e == ENOTDIR) return Err(Error(kUnsafeDir));
        if (e != EACCES) return Err(os_error(e));
        // A folder of ours without read permission cannot be opened; it was just seen to be
        // a real folder, so change its mode by name.
        int rc = 0;
        do {
            rc = ::chmod(dir.c_str(), 0700);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return Err(os_error(errno));
        return Ok();
    }
    if (fchmod_retrying(fd.get(), 0700) != 0) return Err(os_error(errno));
    return Ok();
}

Result<UniqueFd> open_log_file_safely(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Err(os_error(errno));
    } else if (!S_ISREG(st.st_mode)) {
        return Err(Error(kUnsafeFile));
    }
    // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO swapped in after the check fails here
    // instead of redirecting or blocking the open.
    const int base = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    UniqueFd fd;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Err(os_error(errno));
        fd = UniqueFd(::open(path.c_str(), base | O_CREAT | O_EXCL, 0600));
    } else {
        fd = UniqueFd(::open(path.c_str(), base));
    }
    if (!fd) {
        int e = errno;
        if (e == ELOOP) return Err(Error(kUnsafeFile));
        return Err(os_error(e));
    }
    struct stat by_path {};
    struct stat by_fd {};
    if (::lstat(path.c_str(), &by_path) != 0) return Err(os_error(errno));
    if (::fstat(fd.get(), &by_fd) != 0) return Err(os_error(errno));
    if (!S_ISREG(by_path.st_mode)) return Err(Error(kUnsafeFile));
    if (by_path.st_dev != by_fd.st_dev || by_path.st_ino != by_fd.st_ino) {
        return Err(Error(kFileChanged));
    }
    if (fchmod_retrying(fd.get(), 0600) != 0) return Err(os_error(errno));
    return fd;
}

RotatingLogFile::RotatingLogFile(std::filesystem::path path, UniqueFd fd, uint64_t size,
                                 uint64_t rotate_at)
    : path_(std::move(path)), fd_(std::move(fd)), count_(size), rotate_at_(rotate_at) {
    fd_number_.store(fd_.get(), std::memory_order_release);
}

uint64_t RotatingLogFile::byte_count() const {
    std::lock_guard lock(mu_);
    return count_;
}

void RotatingLogFile::rotate_locked() {
    if (!reopen_pending_) {
        std::filesystem::path older = path_;
        older.replace_extension("log.1");
        struct stat st {};
        if (::lstat(older.c_str(), &st) == 0) {
            // Anything but a regular file (a folder, a link) is left alone and so is the log.
            if (!S_ISREG(st.st_mode)) return;
            (void)::unlink(older.c_str());
        }
        if (::rename(path_.c_str(), older.c_str()) != 0) return;
        reopen_pending_ = true;
    }
    // Until a new file opens, the old handle (now the older copy) keeps the lines and the
    // count stays, so the next line tries again. The retry only reopens: removing the older
    // copy again would delete the very file the lines are going to.
    auto reopened = open_log_file_safely(path_);
    if (!reopened) return;
    UniqueFd old = std::move(fd_);
    fd_ = std::move(*reopened);
    fd_number_.store(fd_.get(), std::memory_order_release);
    count_ = 0;
    reopen_pending_ = false;
}

Result<size_t> write_rotating_log(RotatingLogFile& file, std::string_view bytes) {
    std::lock_guard lock(file.mu_);
    if (file.count_ >= file.rotate_at_) file.rotate_locked();
    ssize_t n = 0;
    do {
        n = ::write(file.fd_.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Err(os_error(errno));
    file.count_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
}

}  // namespace tarnvik::telemetry
