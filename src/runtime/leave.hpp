#pragma once
// How the process ends once its own work is closed. The pools' threads are never joined:
// when the window closes, a local model may still be loading or a stream reading. Running
// the exit handlers then would tear the libraries down (llama.cpp's backends, the TLS
// library) under those threads and end a clean close in a crash.

namespace tarnvik::runtime {

// Flushes standard output and error and ends the process with `status`, skipping the exit
// handlers and static destructors. In a ThreadSanitizer build a process that reported a
// race ends with the sanitizer's failing status instead.
[[noreturn]] void leave_process(int status);

}  // namespace tarnvik::runtime
