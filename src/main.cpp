// The process entry point: start-up runs in desktop::run; a fatal error is printed as its
// context and causes and ends the process with status 1.
#include "desktop/run.hpp"

int main() {
    tarnvik::desktop::process_entry();
}
