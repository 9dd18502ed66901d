#include "runtime/leave.hpp"

#include <unistd.h>

#include <cstdio>

namespace tarnvik::runtime {

void leave_process(int status) {
    std::fflush(nullptr);
    // `_exit`, not `std::_Exit`: ThreadSanitizer intercepts only `_exit` (glibc's `_Exit` is
    // an alias it never sees), and there it turns a process that reported a race into a
    // failing status. Both skip the exit handlers alike.
    ::_exit(status);
}

}  // namespace tarnvik::runtime
