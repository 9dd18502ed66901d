#pragma once
// The log folder and the rotating log file: created and opened so that a symbolic link, a
// file swapped in during opening or a wider mode never receives log lines.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/result.hpp"

namespace tarnvik::telemetry {

// An owned file descriptor, closed when dropped.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

inline constexpr uint64_t kLogRotateAt =
    8388608;  // rotate once the file holds more than 8388607 bytes
inline constexpr std::string_view kLogFileName = "tarnvik.log";

// Creates the folder (and missing ancestors) when it is missing, refuses anything that is
// not a directory (a symbolic link included: "diretório de log inseguro") and sets it to 0700.
Status ensure_log_dir_safely(const std::filesystem::path& dir);

// Opens the file for appending (created exclusively with 0600 when missing). Refuses a path
// that is not a regular file ("arquivo de log inseguro") or that was replaced while it was
// being opened ("arquivo de log mudou durante a abertura"); sets the mode to 0600.
Result<UniqueFd> open_log_file_safely(const std::filesystem::path& path);

// The shared writer of the log file: path, handle and the byte count of the current file,
// behind one lock, so lines of different threads never interleave and a rotation is never
// seen half done.
class RotatingLogFile {
  public:
    RotatingLogFile(std::filesystem::path path, UniqueFd fd, uint64_t size,
                    uint64_t rotate_at = kLogRotateAt);

    const std::filesystem::path& path() const { return path_; }
    uint64_t byte_count() const;
    // The descriptor lines currently go to, for the fatal-signal path that may take no lock.
    int current_fd_unlocked() const { return fd_number_.load(std::memory_order_acquire); }

  private:
    friend Result<size_t> write_rotating_log(RotatingLogFile& file, std::string_view bytes);
    void rotate_locked();

    mutable std::mutex mu_;
    std::filesystem::path path_;
    UniqueFd fd_;
    std::atomic<int> fd_number_{-1};
    uint64_t count_ = 0;
    uint64_t rotate_at_;
    bool reopen_pending_ = false;  // renamed to the older copy, new file not open yet
};

// Writes one formatted line with one write call, rotating "tarnvik.log" into
// "tarnvik.log.1" first when the current file already holds `rotate_at` bytes or more.
// Rotation failures are ignored: the line then goes to the current handle.
Result<size_t> write_rotating_log(RotatingLogFile& file, std::string_view bytes);

}  // namespace tarnvik::telemetry
