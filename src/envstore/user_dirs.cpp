/*
 * Resolves the user's folders from variables in the environment store, turning to the password
 * database only when HOME is missing or empty.
 */
#include "envstore/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "envstore/envstore.hpp"

namespace tarnvik::envstore {

std::optional<std::filesystem::path> home_dir() {
    std::string home = get_or_empty("HOME");
    if (!home.empty()) return std::filesystem::path(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // A user without an entry gives status 0 with a null result, so both are checked.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
    std::string xdg = get_or_empty("XDG_DATA_HOME");
    // A relative value is ignored and the home folder decides.
    if (!xdg.empty() && xdg[0] == '/') return std::filesystem::path(xdg);
    if (auto home = home_dir()) return *home / ".local/share";
    return std::nullopt;
}

}  // namespace tarnvik::envstore
