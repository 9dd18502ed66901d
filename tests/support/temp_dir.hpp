#pragma once
// A fresh private directory per test, removed afterwards.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tarnvik::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A test fixture with a temp dir in `tmp`.
class TempDirTest : public ::testing::Test {
  protected:
    TempDir tmp;
};

// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// File permission bits (e.g. 0600), following no symbolic link.
unsigned mode_of(const std::filesystem::path& path);

// The repository root and the build folder (set by CTest).
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace tarnvik::testing
