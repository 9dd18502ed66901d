// The main of every test executable. Tests never use a real display: Qt runs offscreen
// unless the caller chose a platform. A test process ends the way the program does, without
// the exit handlers, since a test may leave a pool thread busy (a reading given no time).
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "envstore/envstore.hpp"
#include "runtime/gui_guard.hpp"
#include "runtime/leave.hpp"

namespace {

// A database or keyring call inside an update or a view fails the test that made it.
void fail_test_on_gui_block(const char* call, const char* where) {
    ADD_FAILURE() << "blocking call " << call << " on the GUI thread inside the " << where
                  << " (move it into a task, or allow it with its reason)";
}

}  // namespace

int main(int argc, char** argv) {
    tarnvik::envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    tarnvik::runtime::set_gui_violation_handler(fail_test_on_gui_block);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would otherwise run in an exit handler.
    if (__lsan_do_recoverable_leak_check() != 0) tarnvik::runtime::leave_process(1);
#endif
    tarnvik::runtime::leave_process(status);
}
