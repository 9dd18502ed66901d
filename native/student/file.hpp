#pragma once
// Whole regular files for the student's loaders. The type is checked on the opened file
// before anything is read, so a FIFO, a device or a folder never blocks or sizes the read.
#include <cstdint>
#include <string>

namespace tarnvik::native::student {

enum class FileRead { Ok, Open, NotRegular, TooLarge, Read };

// `out` gets the whole file when it is a regular file of at most `limit` bytes.
FileRead read_regular_file(const std::string& path, uint64_t limit, std::string& out);

}  // namespace tarnvik::native::student
