// The main of a test executable that reads PDF attachments: the attachment reader process
// is the running program started again, so the test executable answers the reader mode
// first, as the program's own main does, and runs its tests otherwise.
#include "ai/attachments/reader.hpp"
#include "support/test_main.hpp"

int main(int argc, char** argv) {
    tarnvik::ai::run_attachment_reader_if_requested(argc, argv);
    tarnvik::testing::run_test_main(argc, argv);
}
