/*
 * Loads a whole regular file into a string. The size fstat reports on the open descriptor sets the
 * length of the string, and the read loop then has to fill it exactly.
 */
#include "student/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tarnvik::native::student {

FileRead read_regular_file(const std::string& path, uint64_t limit, std::string& out) {
    // Non-blocking so that opening a FIFO returns at once; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return FileRead::Open;
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FileRead::Open;
    if (!S_ISREG(st.st_mode)) return FileRead::NotRegular;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (st.st_size < 0 || size > limit || size > out.max_size()) return FileRead::TooLarge;
    out.assign(static_cast<size_t>(size), '\0');
    size_t got = 0;
    // read may deliver less than asked, so each pass resumes at got. End of file before the string
    // is full counts as a Read failure.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FileRead::Read;
        got += static_cast<size_t>(n);
    }
    return FileRead::Ok;
}

}  // namespace tarnvik::native::student
