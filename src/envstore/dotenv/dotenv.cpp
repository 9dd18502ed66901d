/*
 * Finds the path of the .env file and changes the file one entry at a time. An edit checks the
 * name and value, resolves the path, takes a process-wide mutex, reads the whole file within a
 * size bound, marks the lines that belong to the name with the start-up loader's own scan, and
 * writes the remaining lines back. The process environment follows the file: a new value is set
 * after a successful write, while a removed name is unset whether or not the write succeeded. The
 * bounded byte read here also serves start-up loading, which leaves the UTF-8 check to the line
 * parser.
 */
#include "envstore/dotenv/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "envstore/dotenv/detail.hpp"
#include "envstore/dotenv/utf8.hpp"
#include "envstore/envstore.hpp"
#include "envstore/user_dirs.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::envstore {
namespace {

constexpr std::string_view kNoLocation = "não foi possível localizar o .env";
constexpr std::string_view kTooLarge = ".env excede o limite de 1 MiB";
constexpr std::string_view kNotRegular = ".env precisa ser arquivo regular";
constexpr std::string_view kGrew = ".env mudou durante a leitura";
constexpr std::string_view kBadName = "nome de variável inválido";
constexpr std::string_view kLineBreak = "valor não pode conter quebra de linha";
constexpr std::string_view kBadBytes = "valor contém bytes inválidos";
constexpr std::string_view kSetManaged = "credenciais devem ser gravadas no cofre do sistema";
constexpr std::string_view kRemoveManaged = "credenciais devem ser removidas pelo cofre do sistema";
// A marker is this prefix with an entry right behind it, as in "# removido pelo Tarnvik: NAME=".
// The trailing blank is part of the match, since is_marker_of cuts exactly this many bytes and
// tests the rest as an entry.
constexpr std::string_view kMarkerPrefix = "# removido pelo Tarnvik: ";

Error text_error(std::string_view t) {
    return Error(std::string(t));
}

// Returns 0 or the errno value itself, so a caller can turn it into a message without reading
// errno again. Only an interrupted call is repeated.
int chmod_retry(const std::filesystem::path& p, mode_t mode) {
    while (true) {
        if (::chmod(p.c_str(), mode) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Component-wise prefix test on lexically normal paths.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Normalising is purely lexical and resolves no links, so the caller has to pass a program
    // path whose links are already resolved.
    auto in = inner.lexically_normal();
    auto out = outer.lexically_normal();
    auto i = in.begin();
    // Comparing whole components keeps "/w/build2/app" from counting as inside "/w/build", which a
    // plain text prefix would allow.
    for (auto o = out.begin(); o != out.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing separator of "a/b/"
        if (i == in.end() || *i != *o) return false;
    }
    return true;
}

// XDG_CONFIG_HOME counts only as an absolute path. With the value "cfg" or an empty one and the
// home folder /home/u, the result is /home/u/.config.
std::optional<std::filesystem::path> config_dir() {
    auto xdg = get("XDG_CONFIG_HOME");
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') return std::filesystem::path(*xdg);
    auto home = envstore::home_dir();
    if (!home) return std::nullopt;
    return *home / ".config";
}

// The checkout's .env, honoured only when nobody else could have written it: a file that
// another user owns or that group or others may write could plant settings in this
// process's environment.
std::optional<std::filesystem::path> dev_checkout_env(const EnvFileLocator& where) {
    std::error_code ec;
    std::filesystem::path exe;
    if (where.executable) {
        // weakly_canonical accepts a given path whose last parts do not exist, while canonical
        // below fails for a missing file. Both resolve links first, which the lexical prefix test
        // needs.
        exe = std::filesystem::weakly_canonical(*where.executable, ec);
    } else {
        exe = std::filesystem::canonical("/proc/self/exe", ec);
    }
    if (ec || exe.empty()) return std::nullopt;
    const auto& root = where.checkout_root;
    if (!path_within(exe, root / "build")) return std::nullopt;
    struct stat st {};
    // stat follows links, so CMakeLists.txt itself may be a link to a regular file; the .env
    // further down is checked with lstat and may not.
    if (::stat((root / "CMakeLists.txt").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto candidate = root.lexically_normal().parent_path();
    if (candidate.filename().empty()) candidate = candidate.parent_path();  // "root/" form
    // For the default root /workspace/tarnvik-ruvuze this is /workspace/.env, beside the checkout
    // rather than in it.
    candidate /= ".env";
    if (::lstat(candidate.c_str(), &st) != 0) return std::nullopt;
    // 022 are the write bits of group and others: mode 0664 leaves 020 and is refused, mode 0644
    // leaves 0 and passes. A symbolic link fails the regular-file test because lstat describes the
    // link itself.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        return std::nullopt;
    }
    return candidate;
}

// Prepares the folder but does not ask whether .env exists in it, so the path also serves the
// first write.
std::optional<std::filesystem::path> config_dir_env() {
    auto base = config_dir();
    if (!base) return std::nullopt;
    auto dir = *base / std::string(kEnvAppDirName);
    if (!fs::create_dirs_private(dir)) return std::nullopt;
    struct stat st {};
    // This check has to come before the chmod, which follows links: with a link in the folder's
    // place the search ends here instead of changing the mode of the folder it points to.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (chmod_retry(dir, 0700) != 0) return std::nullopt;
    return dir / ".env";
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Strict form only: "FOO=1" is an entry of FOO, while "FOOBAR=1", " FOO=1" and "export FOO=1" are
// not. lines_of_name finds the last two through the loader's scan.
bool is_entry_of(std::string_view line, std::string_view name) {
    return starts_with(line, name) && line.size() > name.size() && line[name.size()] == '=';
}

bool is_marker_of(std::string_view line, std::string_view name) {
    if (!starts_with(line, kMarkerPrefix)) return false;
    return is_entry_of(line.substr(kMarkerPrefix.size()), name);
}

// For each line of `lines`: 0 when it is not NAME's, else 1 for the first line of one of
// NAME's entries, markers or loader assignments and 2 for the further lines that an
// assignment's open quote takes.
std::vector<int> lines_of_name(std::string_view text, const std::vector<std::string_view>& lines,
                               std::string_view name) {
    std::vector<int> out(lines.size(), 0);
    // The text match finds what the scan does not report: removal markers, which are comments to
    // the loader, and entries whose value does not parse, such as FOO="abc with no closing quote.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_entry_of(lines[i], name) || is_marker_of(lines[i], name)) out[i] = 1;
    }
    for (const auto& a : detail::scan_env_assignments(text)) {
        // The scan counts lines with its own splitter, so its indexes are checked against `lines`
        // before they are used here and in the loop below.
        if (a.name != name || a.first_line >= lines.size()) continue;
        out[a.first_line] = 1;
        for (size_t i = a.first_line + 1; i <= a.last_line && i < lines.size(); ++i) out[i] = 2;
    }
    return out;
}

// The result ends with a line break whatever the input: "a" and "b" give "a\nb\n", and an empty
// list gives a single "\n".
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    out += '\n';
    return out;
}

// Characters that the loader takes literally in a bare value. Everything else (blanks,
// "#", "$", quotes, backslashes, control characters, non-ASCII) goes in single quotes.
bool plain_value_byte(unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '#' && c != '$' && c != '\'' && c != '"' && c != '\\';
}

// A value as the loader reads it back: single quotes keep everything literally; a single
// quote itself closes the quoted part, follows as \' and a new quoted part opens.
std::string encode_env_value(std::string_view value) {
    // An empty value passes this test too and is written as "NAME=", which the loader reads as an
    // empty value.
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return plain_value_byte(static_cast<unsigned char>(c)); })) {
        return std::string(value);
    }
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            // The text it's becomes 'it'\''s': the quote closes, an escaped quote follows in bare
            // text, and a new quoted part opens.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace

bool is_managed_secret_name(std::string_view name) {
    return std::find(kManagedSecretNames.begin(), kManagedSecretNames.end(), name) !=
           kManagedSecretNames.end();
}

std::optional<std::filesystem::path> locate_env_file() {
    return locate_env_file(EnvFileLocator{});
}

std::optional<std::filesystem::path> locate_env_file(const EnvFileLocator& where) {
    auto candidate = dev_checkout_env(where);
    if (!candidate) candidate = config_dir_env();
    if (!candidate) return std::nullopt;
    struct stat st {};
    // A missing file is no error: its path is returned so that reading gives empty text and a
    // write can create it. An existing one whose mode cannot be tightened yields no path at all.
    if (::lstat(candidate->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (chmod_retry(*candidate, 0600) != 0) return std::nullopt;
    }
    return candidate;
}

namespace detail {

// O_NONBLOCK in the open below keeps a FIFO without a writer from blocking the caller. The type
// and size are then taken from the open descriptor, so they describe the very file that is read.
Result<std::string, EnvLoadError> read_env_bytes_bounded(const std::filesystem::path& path) {
    using K = EnvLoadError::Kind;
    auto refused = [](K kind, std::string_view why) {
        return Err(EnvLoadError{kind, std::string(why)});
    };
    // O_NOFOLLOW refuses a symbolic link at open time, so nothing can be swapped in between
    // a check and the read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        // A missing file reads as empty text: an edit then starts from nothing, and start-up
        // loading applies no variables.
        if (e == ENOENT) return std::string();
        if (e == ELOOP) return refused(K::NotRegular, kNotRegular);
        return refused(K::Unreadable, fs::os_error_text(e));
    }
    // Closes the descriptor on every return below, the refusals included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refused(K::Unreadable, fs::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return refused(K::NotRegular, kNotRegular);
    if (static_cast<uint64_t>(st.st_size) > kEnvFileLimit) return refused(K::TooLarge, kTooLarge);
    // One byte more than the limit, 1048577, so that a file which grew after fstat fills the extra
    // byte and is refused below instead of being cut off unnoticed.
    std::string out(static_cast<size_t>(kEnvFileLimit) + 1, '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refused(K::Unreadable, fs::os_error_text(errno));
        }
        if (n == 0) break;
        // read may deliver fewer bytes than asked, so the loop goes on until the end of the file
        // or a full buffer.
        got += static_cast<size_t>(n);
    }
    if (got > kEnvFileLimit) return refused(K::Unreadable, kGrew);
    out.resize(got);
    return out;
}

}  // namespace detail

Result<std::string> read_env_file_bounded(const std::filesystem::path& path) {
    auto bytes = detail::read_env_bytes_bounded(path);
    if (!bytes) return Err(text_error(bytes.error().text()));
    // Checks the whole text, so one bad byte anywhere refuses the edit, while the start-up loader
    // still applies the lines before it.
    if (!utf8::valid(*bytes)) return Err(Error("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

Status write_env_file_atomic(const std::filesystem::path& path, std::string_view text) {
    if (text.size() > kEnvFileLimit) return Err(text_error(kTooLarge));
    struct stat st {};
    // A failing lstat goes on to the write, as the file may not exist yet. Anything present that
    // is not a regular file, a symbolic link included, is refused.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Err(text_error(kNotRegular));
    TARNVIK_TRY(fs::write_file_atomic(path, text));
    // Runs after the new text is in place, so an error from here means that the mode could not be
    // set, not that the old text was kept.
    if (int e = chmod_retry(path, 0600); e != 0) return Err(Error(fs::os_error_text(e)));
    return Ok();
}

size_t remove_stale_env_temporaries(const std::filesystem::path& path) {
    return fs::remove_stale_temporaries(path);
}

// Narrower than the loader's parse_key, which also takes dots: "A.B" can be loaded from the file
// but not edited through set_env_value or remove_env_value.
bool is_valid_env_name(std::string_view name) {
    if (name.empty()) return false;
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

namespace {

// A change of .env reads the whole file, changes its lines and writes it back: changes made
// from several jobs at once take turns, so none writes back a file without another's line.
std::mutex& env_file_changes() {
    // The function-local static is created thread-safely on first use. The mutex is not recursive:
    // code that holds it must not call set_env_value or rewrite_env_without_key.
    static std::mutex mu;
    return mu;
}

}  // namespace

Status set_env_value(std::string_view name, std::string_view value) {
    if (!is_valid_env_name(name)) return Err(text_error(kBadName));
    if (value.find_first_of("\r\n") != std::string_view::npos) return Err(text_error(kLineBreak));
    // A NUL cannot reach the environment, and invalid UTF-8 would make the whole file
    // unreadable at the next start.
    if (value.find('\0') != std::string_view::npos || !utf8::valid(value)) {
        return Err(text_error(kBadBytes));
    }
    if (is_managed_secret_name(name)) return Err(text_error(kSetManaged));
    auto path = locate_env_file();
    if (!path) return Err(text_error(kNoLocation));
    // Held until the function returns, so the read, the write and the change of the environment
    // form one step, and the environment ends with the same edit as the file.
    const std::lock_guard turn(env_file_changes());
    auto text = read_env_file_bounded(*path);
    if (!text) return Err(std::move(text).error());

    std::string entry = std::string(name) + "=" + encode_env_value(value);
    // These are views into *text, which must stay alive and unchanged until the new lines have
    // been copied out of it.
    const std::vector<std::string_view> old_lines = text::split_lines(*text);
    const std::vector<int> owned = lines_of_name(*text, old_lines, name);
    std::vector<std::string> lines;
    bool replaced = false;
    // With FOO set to z, the lines "A=1", "export FOO=x", "B=2", "FOO=y" become "A=1", "FOO=z",
    // "B=2". Markers and continuation lines of FOO match neither branch and are dropped.
    for (size_t i = 0; i < old_lines.size(); ++i) {
        if (owned[i] == 0) {
            lines.emplace_back(old_lines[i]);
        } else if (owned[i] == 1 && !is_marker_of(old_lines[i], name) && !replaced) {
            // The first assignment the loader meets is the one that counts.
            lines.push_back(entry);
            replaced = true;
        }
    }
    // Also reached when the file held only removal markers of the name: those are gone by now, and
    // the entry goes to the end after a blank line and a note.
    if (!replaced) {
        lines.emplace_back();
        lines.push_back(fmt::format("# {} — gravado pelo Tarnvik (Brains/Configurações)", name));
        lines.push_back(entry);
    }
    // Returns on failure before the environment is touched, so the running program keeps the old
    // value when the file could not be written.
    TARNVIK_TRY(write_env_file_atomic(*path, join_lines(lines)));
    set(name, value);
    log::info(log::targets::kEnvstore,
              fmt::format("Chave {} atualizada no .env (valor não logado)", name));
    return Ok();
}

Status remove_env_value(std::string_view name) {
    if (!is_valid_env_name(name)) return Err(text_error(kBadName));
    if (is_managed_secret_name(name)) return Err(text_error(kRemoveManaged));
    return rewrite_env_without_key(name);
}

// Applies neither the name check nor the managed-name refusal of remove_env_value, so managed
// names can be cleared from the file through it.
Status rewrite_env_without_key(std::string_view name) {
    auto path = locate_env_file();
    if (!path) return Err(text_error(kNoLocation));
    const std::lock_guard turn(env_file_changes());
    auto text = read_env_file_bounded(*path);
    if (!text) return Err(std::move(text).error());
    const std::vector<std::string_view> old_lines = text::split_lines(*text);
    const std::vector<int> owned = lines_of_name(*text, old_lines, name);
    std::vector<std::string> lines;
    for (size_t i = 0; i < old_lines.size(); ++i) {
        if (owned[i] == 0) lines.emplace_back(old_lines[i]);
    }
    // The result is kept instead of returned at once, because the unset and the clean-up below
    // have to run after a failed write too.
    auto written = write_env_file_atomic(*path, join_lines(lines));
    unset(name);
    // A copy that a killed rewrite left may still hold the value just removed.
    remove_stale_env_temporaries(*path);
    return written;
}

// Counts characters, not bytes, so the cut does not split a multi-byte one. "sk-12345" has eight,
// the tail starts at index 4, and the result is "••••2345"; a value of four or fewer would
// otherwise be shown whole.
std::string mask_secret_for_display(std::string_view value) {
    static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
    std::vector<size_t> starts = utf8::scalar_starts(value);
    if (starts.size() <= 4) return std::string(kBullets);
    return std::string(kBullets) + std::string(value.substr(starts[starts.size() - 4]));
}

}  // namespace tarnvik::envstore
