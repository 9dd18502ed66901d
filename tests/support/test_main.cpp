// The main of every test executable. Tests never use a real display: Qt runs offscreen
// unless the caller chose a platform. A test process ends the way the program does, without
// the exit handlers, since a test may leave a pool thread busy (a reading given no time).
// A test executable with a main of its own calls run_test_main (test_main.hpp); the linker
// then leaves this file's main out.
#include "support/test_main.hpp"

int main(int argc, char** argv) {
    tarnvik::testing::run_test_main(argc, argv);
}
