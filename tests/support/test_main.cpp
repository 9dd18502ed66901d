// The main of every test executable. Tests never use a real display: Qt runs offscreen
// unless the caller chose a platform. A test process ends the way the program does, without
// the exit handlers, since a test may leave a pool thread busy (a reading given no time).
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "envstore/envstore.hpp"
#include "runtime/leave.hpp"

int main(int argc, char** argv) {
    tarnvik::envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would otherwise run in an exit handler.
    if (__lsan_do_recoverable_leak_check() != 0) tarnvik::runtime::leave_process(1);
#endif
    tarnvik::runtime::leave_process(status);
}
