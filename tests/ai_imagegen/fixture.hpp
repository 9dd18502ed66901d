#pragma once
// What the image tests share: PNG files written with libpng in any form, a stand-in `sd-cli`
// script and a stand-in `nvidia-smi`, and an environment restored after each test.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::ai::imagegen::testing {

namespace stdfs = std::filesystem;

// Sets variables for one test and puts the old values back.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// A real PNG through libpng: `pixels` in the form of the colour type and bit depth (16-bit
// samples big-endian, palette images get a 256-entry grey palette).
void write_png(const stdfs::path& path, uint32_t width, uint32_t height, int color_type,
               int bit_depth, const std::string& pixels);
// An RGB PNG of one colour.
void write_rgb_png(const stdfs::path& path, uint32_t width, uint32_t height, uint8_t r, uint8_t g,
                   uint8_t b);
// Signature, IHDR, an empty IDAT and IEND: enough for every check that reads only the header.
void write_png_header_only(const stdfs::path& path, uint32_t width, uint32_t height, int bit_depth,
                           int color_type);

struct ReadPng {
    uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0, interlace = -1;
    std::string pixels;               // rows in the file's form
    std::vector<std::string> chunks;  // chunk types in file order
    std::vector<int> filters;         // the filter byte of every row
};
// Reads back with libpng, and walks the chunks and the inflated rows by hand.
ReadPng read_png(const stdfs::path& path);
ReadPng read_png_bytes(const std::string& bytes);

// The stand-in engine: a /bin/sh script that logs its arguments (one a line) and its
// environment, then acts as its mode file says: "ok" copies out.png to the -o path,
// "oom", "fail-silent", "nofile", "wide" (a 4097 × 1 header), "slow" (sleeps 30 s), "sleep1" (ok
// after 1 s), "oom-second" (ok once, then out of memory).
class EngineStandIn {
  public:
    explicit EngineStandIn(stdfs::path dir);
    const stdfs::path& script() const { return script_; }
    void set_mode(const std::string& mode);
    // The PNG the engine "renders" in mode ok.
    void set_output_png(const stdfs::path& png);
    std::vector<std::string> last_args() const;
    std::map<std::string, std::string> last_env() const;
    int runs() const;

  private:
    stdfs::path dir_;
    stdfs::path script_;
};

// A folder holding an `nvidia-smi` that prints `free_mb` (none: the folder holds no such
// program). Put it alone on PATH.
stdfs::path nvidia_smi_dir(const stdfs::path& dir, std::optional<uint64_t> free_mb);

}  // namespace tarnvik::ai::imagegen::testing
