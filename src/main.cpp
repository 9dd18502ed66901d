// The process entry point: start-up runs in desktop::run; a fatal error is printed as its
// context and causes and ends the process with status 1. Started as the attachment reader,
// the program reads one file and ends before any of start-up.
#include "ai/attachments/reader.hpp"
#include "desktop/run.hpp"

int main(int argc, char** argv) {
    tarnvik::ai::run_attachment_reader_if_requested(argc, argv);
    tarnvik::desktop::process_entry();
}
