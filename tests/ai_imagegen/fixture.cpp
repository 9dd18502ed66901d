/*
 * Provides PNG files, temporary environment changes and shell scripts that take the place of the
 * image engine and the GPU probe. The engine script is steered and watched through files in its
 * folder: set_mode writes what the next run should do, and each run leaves its arguments, its
 * environment and one more line in a run log, which last_args, last_env and runs read back.
 * Arguments and environment are overwritten by every run while the run log grows, so they must be
 * read before the engine runs again.
 */
#include "fixture.hpp"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::imagegen::testing {
namespace {

using tarnvik::testing::read_file;
using tarnvik::testing::write_file;

// PNG stores numbers with the highest byte first, and each cast keeps only the low eight bits:
// 4097 becomes 00 00 10 01.
void put_u32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

uint32_t get_u32(const std::string& s, size_t at) {
    // The step through unsigned char matters: where char is signed, a byte of 0x80 or more would
    // otherwise fill the upper bits with ones.
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The length counts the data alone, while the checksum covers type and data. For a 13-byte IHDR
// the length is 13 and the checksum runs over 17 bytes.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                             static_cast<uInt>(body.size()))));
}

void make_executable(const stdfs::path& p) {
    ::chmod(p.c_str(), 0755);
}

}  // namespace

ScopedEnv::~ScopedEnv() {
    for (auto& [n, v] : saved_) {
        // A variable that did not exist before is removed again, not left behind as an empty one.
        if (v)
            envstore::set(n, *v);
        else
            envstore::unset(n);
    }
}

void ScopedEnv::remember(const std::string& name) {
    // Only the first change of a name is remembered. Saving again on a later change would store
    // the test's own value and restore that at the end.
    if (!saved_.count(name)) saved_[name] = envstore::get(name);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    // Must come before the change, or the new value would be saved as the old one.
    remember(name);
    envstore::set(name, value);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    envstore::unset(name);
}

// Takes the pixels as packed rows, exactly as the format stores them. They must hold height times
// the row size, since the rows are read by offset without a check.
void write_png(const stdfs::path& path, uint32_t width, uint32_t height, int color_type,
               int bit_depth, const std::string& pixels) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // The fastest real compression is enough for test pictures.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(256);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) {
            // A grey ramp: index i shows as grey i, so expected colours can be read from the
            // indices.
            palette[static_cast<size_t>(i)] = png_color{
                static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
        }
        // The palette may not be longer than the bit depth can address, for example 16 entries at
        // 4 bits.
        png_set_PLTE(png, info, palette.data(), 1 << bit_depth);
    }
    png_write_info(png, info);
    // libpng gives the row size because it is not always width times channels: ten pixels at 1 bit
    // take 2 bytes.
    const size_t stride = png_get_rowbytes(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(pixels.data() + y * stride));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void write_rgb_png(const stdfs::path& path, uint32_t width, uint32_t height, uint8_t r, uint8_t g,
                   uint8_t b) {
    std::string px;
    px.reserve(static_cast<size_t>(width) * height * 3);
    // The product is formed in size_t, since two large 32-bit sizes could overflow.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        px.push_back(static_cast<char>(r));
        px.push_back(static_cast<char>(g));
        px.push_back(static_cast<char>(b));
    }
    write_png(path, width, height, PNG_COLOR_TYPE_RGB, 8, px);
}

// Writes a picture that declares its size but has no pixels, so huge dimensions cost nothing. The
// header can be read; decoding the rows cannot succeed.
void write_png_header_only(const stdfs::path& path, uint32_t width, uint32_t height, int bit_depth,
                           int color_type) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr.push_back(static_cast<char>(bit_depth));
    ihdr.push_back(static_cast<char>(color_type));
    // Three zero bytes for the compression, filter and interlace methods. The length is given
    // explicitly because a literal of zeros would count as empty.
    ihdr += std::string(3, '\0');
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", "");
    put_chunk(out, "IEND", "");
    write_file(path, out);
}

// Reads the same bytes in three ways: by hand for the chunk order, through libpng for the pixels,
// and by inflating the data for the row filters, which libpng removes while decoding.
ReadPng read_png_bytes(const std::string& bytes) {
    ReadPng out;
    // Chunks by hand.
    size_t at = 8;
    std::string idat;
    while (at + 8 <= bytes.size()) {
        const uint32_t len = get_u32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        out.chunks.push_back(type);
        // The image data may be spread over several IDAT chunks that form one compressed stream,
        // so they are joined before inflating.
        if (type == "IDAT") idat += bytes.substr(at + 8, len);
        // Twelve bytes surround the data: four each for length, type and checksum.
        at += 12 + len;
    }
    // Pixels through libpng.
    struct Src {
        const std::string* b;
        size_t pos;
    } src{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &src, [](png_structp p, png_bytep data, png_size_t n) {
        auto* s = static_cast<Src*>(png_get_io_ptr(p));
        // png_error does not return, so the copy below runs only when enough bytes are left.
        if (s->pos + n > s->b->size()) png_error(p, "short");
        std::copy_n(s->b->data() + s->pos, n, data);
        s->pos += n;
    });
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.color_type = png_get_color_type(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.interlace = png_get_interlace_type(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    out.pixels.assign(stride * out.height, '\0');
    for (uint32_t y = 0; y < out.height; ++y) {
        png_read_row(png, reinterpret_cast<png_bytep>(out.pixels.data() + y * stride), nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // Row filters from the inflated stream.
    std::string raw((stride + 1) * out.height, '\0');
    uLongf raw_len = static_cast<uLongf>(raw.size());
    // If the data does not inflate, filters stays empty while the other fields keep their values.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                   reinterpret_cast<const Bytef*>(idat.data()),
                   static_cast<uLong>(idat.size())) == Z_OK) {
        // For a 64-pixel RGB row the stride is 192, so the filter bytes are at 0, 193, 386 and so
        // on.
        for (uint32_t y = 0; y < out.height; ++y) out.filters.push_back(raw[y * (stride + 1)]);
    }
    return out;
}

ReadPng read_png(const stdfs::path& path) {
    return read_png_bytes(read_file(path));
}

// The parameter is moved into dir_, so everything after that has to use dir_.
EngineStandIn::EngineStandIn(stdfs::path dir) : dir_(std::move(dir)), script_(dir_ / "sd-cli") {
    stdfs::create_directories(dir_);
    const std::string d = dir_.string();
    write_png_header_only(dir_ / "wide.png", 4097, 1, 8, 2);
    write_rgb_png(dir_ / "out.png", 64, 64, 200, 200, 200);
    // The script reads its mode file on every run, so it has to exist before the first one.
    set_mode("ok");
    std::ostringstream s;
    // The commands outside the shell have absolute paths because the engine runs without a PATH.
    // The script logs first and reads its mode later, so failed runs are counted too. In
    // "oom-second" the log already includes the current run, so the second and later runs fail.
    s << "#!/bin/sh\n"
      << "d='" << d << "'\n"
      << ": > \"$d/args.log\"\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args.log\"; done\n"
      << "/usr/bin/env > \"$d/env.log\"\n"
      << "echo run >> \"$d/runs.log\"\n"
      << "out=''; prev=''\n"
      << "for a in \"$@\"; do if [ \"$prev\" = '-o' ]; then out=\"$a\"; fi; prev=\"$a\"; done\n"
      << "read mode < \"$d/mode\"\n"
      << "case \"$mode\" in\n"
      << "  oom) echo 'loading model' >&2; echo 'CUDA Error: out of memory' >&2; exit 1;;\n"
      << "  fail-silent) exit 1;;\n"
      << "  fail-text) printf 'first line\\n  the model file is broken  \\r\\n\\n' >&2; exit 2;;\n"
      << "  nofile) exit 0;;\n"
      << "  wide) /bin/cp \"$d/wide.png\" \"$out\";;\n"
      << "  slow) /bin/sleep 30;;\n"
      << "  sleep1) /bin/sleep 1; /bin/cp \"$d/out.png\" \"$out\";;\n"
      << "  oom-second) n=0; while read l; do n=$((n+1)); done < \"$d/runs.log\"\n"
      << "    if [ $n -ge 2 ]; then echo 'CUDA error 2' >&2; exit 1; fi\n"
      << "    /bin/cp \"$d/out.png\" \"$out\";;\n"
      << "  *) /bin/cp \"$d/out.png\" \"$out\";;\n"
      << "esac\n";
    write_file(script_, s.str());
    make_executable(script_);
}

void EngineStandIn::set_mode(const std::string& mode) {
    // Takes effect with the next start; a run that has already read its mode is not affected.
    write_file(dir_ / "mode", mode + "\n");
}

void EngineStandIn::set_output_png(const stdfs::path& png) {
    // The constructor has already put a picture there, so overwriting must be allowed.
    stdfs::copy_file(png, dir_ / "out.png", stdfs::copy_options::overwrite_existing);
}

std::vector<std::string> EngineStandIn::last_args() const {
    std::vector<std::string> out;
    // The script writes one argument per line, so an argument with a line break would come back as
    // several.
    std::istringstream in(read_file(dir_ / "args.log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::map<std::string, std::string> EngineStandIn::last_env() const {
    std::map<std::string, std::string> out;
    std::istringstream in(read_file(dir_ / "env.log"));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so a value that contains one stays whole. Lines without
        // any are passed over.
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

int EngineStandIn::runs() const {
    // Before the first run there is no log yet, and that means zero; tests poll this while the
    // engine is still starting.
    if (!stdfs::exists(dir_ / "runs.log")) return 0;
    std::istringstream in(read_file(dir_ / "runs.log"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

// Without a number the folder gets no script, which to the probe is a machine without nvidia-smi.
// With one, the script prints it whatever it is asked.
stdfs::path nvidia_smi_dir(const stdfs::path& dir, std::optional<uint64_t> free_mb) {
    stdfs::create_directories(dir);
    if (free_mb) {
        write_file(dir / "nvidia-smi", "#!/bin/sh\necho " + std::to_string(*free_mb) + "\n");
        make_executable(dir / "nvidia-smi");
    }
    return dir;
}

}  // namespace tarnvik::ai::imagegen::testing
