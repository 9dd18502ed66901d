#include "runtime/leave.hpp"

#include <cstdio>
#include <cstdlib>

namespace tarnvik::runtime {

void leave_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tarnvik::runtime
