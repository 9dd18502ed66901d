#pragma once
// The body of every test executable's main (Qt offscreen, the GUI-block check, the run, the
// end without exit handlers), for a test executable that needs a main of its own.

namespace tarnvik::testing {

[[noreturn]] void run_test_main(int argc, char** argv);

}  // namespace tarnvik::testing
