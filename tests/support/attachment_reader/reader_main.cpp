// The main of a test executable that reads PDF attachments: the attachment reader process
// is the running program started again, so the test executable answers the reader mode
// first, as the program's own main does, and runs its tests otherwise.
//
// A test may play a reader that a hostile file took over: with TARNVIK_TEST_READER_ANSWER
// set, the reader mode prints that answer as it is and exits with
// TARNVIK_TEST_READER_STATUS (default 0, a text), whatever the file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ai/attachments/reader.hpp"
#include "support/test_main.hpp"

int main(int argc, char** argv) {
    if (argc >= 2 && argv[1] == tarnvik::ai::kAttachmentReaderArg) {
        if (const char* answer = std::getenv("TARNVIK_TEST_READER_ANSWER")) {
            const char* status = std::getenv("TARNVIK_TEST_READER_STATUS");
            ssize_t written = ::write(STDOUT_FILENO, answer, std::strlen(answer));
            (void)written;
            ::_exit(status != nullptr ? std::atoi(status) : 0);
        }
    }
    tarnvik::ai::run_attachment_reader_if_requested(argc, argv);
    tarnvik::testing::run_test_main(argc, argv);
}
