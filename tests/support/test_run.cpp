#include <cstdio>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "envstore/envstore.hpp"
#include "runtime/gui_guard.hpp"
#include "runtime/leave.hpp"
#include "support/test_main.hpp"

namespace tarnvik::testing {
namespace {

// A database or keyring call inside an update or a view fails the test that made it.
void fail_test_on_gui_block(const char* call, const char* where) {
    ADD_FAILURE() << "blocking call " << call << " on the GUI thread inside the " << where
                  << " (move it into a task, or allow it with its reason)";
}

}  // namespace

void run_test_main(int argc, char** argv) {
    tarnvik::envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Only gtest's flags are taken (InitGoogleTest removed them). Anything else is a program
    // mode this executable does not serve, such as the attachment reader's without the
    // reader main: running the tests again in that child would start the child again.
    if (argc > 1) {
        std::fprintf(stderr, "test executable: unexpected argument %s\n", argv[1]);
        tarnvik::runtime::leave_process(2);
    }
    tarnvik::runtime::set_gui_violation_handler(fail_test_on_gui_block);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would otherwise run in an exit handler.
    if (__lsan_do_recoverable_leak_check() != 0) tarnvik::runtime::leave_process(1);
#endif
    tarnvik::runtime::leave_process(status);
}

}  // namespace tarnvik::testing
