#pragma once
// The one owner of the process environment. Every read and write of a variable goes
// through here: reads race writes from the GUI thread otherwise (getenv vs setenv is
// undefined behaviour). Writes go through to the real environment under the same lock so
// libraries that read it themselves (curl proxies, locale) still see the values.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::envstore {

// The value of `name`, or none when unset. An empty value counts as set.
std::optional<std::string> get(std::string_view name);

// The value, or "" when unset or empty.
std::string get_or_empty(std::string_view name);

// True when set, even to the empty text.
bool is_set(std::string_view name);

void set(std::string_view name, std::string_view value);
void unset(std::string_view name);

// Sets `name` only when it is unset; returns whether it was set now.
bool set_if_unset(std::string_view name, std::string_view value);

// A copy of the whole environment, in name order.
std::map<std::string, std::string> snapshot();

// "NAME=value" entries for a child process: the snapshot with the given overrides, minus
// every variable whose name looks secret-like (see is_secret_like_name), overrides included.
std::vector<std::string> child_environment(
    const std::map<std::string, std::string>& overrides = {});

// Names a child must never inherit: any name that, upper-cased in ASCII, contains KEY,
// TOKEN, SECRET, PASSWORD, PASSWD, CREDENTIAL, AUTH, COOKIE, SESSION, PRIVATE or LICENSE,
// or is exactly NO_PROXY, ALL_PROXY, REDIS_URL, HTTP_PROXY, SENTRY_DSN, HTTPS_PROXY or
// DATABASE_URL. The empty name is not secret-like.
bool is_secret_like_name(std::string_view name);

}  // namespace tarnvik::envstore
