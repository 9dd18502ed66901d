/*
 * Answers environment lookups from an in-memory map that is filled from the real environment on
 * first use. Writers change the real environment and the map under one mutex, so the two stay in
 * step for changes made here; a direct setenv elsewhere after the copy does not show up in
 * lookups. Child processes get their variables from a filtered copy of the map.
 */
#include "envstore/envstore.hpp"

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace tarnvik::envstore {
namespace {

struct Store {
    std::mutex mu;
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> vars;

    Store() {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            std::string_view kv(*e);
            auto eq = kv.find('=');
            // Splits at the first '=', so "A=b=c" gives name "A" and value "b=c"; an entry without
            // '=' or with an empty name is skipped.
            if (eq == std::string_view::npos || eq == 0) continue;
            vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
        }
    }
};

Store& store() {
    // Copied from the real environment on first use and never destroyed: pool threads may
    // still read settings while the process exits.
    static Store& s = *new Store;
    return s;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mu);
    auto it = s.vars.find(name);
    if (it == s.vars.end()) return std::nullopt;
    return it->second;
}

std::string get_or_empty(std::string_view name) {
    return get(name).value_or(std::string());
}

bool is_set(std::string_view name) {
    return get(name).has_value();
}

void set(std::string_view name, std::string_view value) {
    auto& s = store();
    std::lock_guard lock(s.mu);
    // setenv needs terminated strings, which a string_view does not promise.
    std::string n(name), v(value);
    ::setenv(n.c_str(), v.c_str(), 1);
    s.vars[n] = v;
}

void unset(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mu);
    std::string n(name);
    ::unsetenv(n.c_str());
    s.vars.erase(n);
}

bool set_if_unset(std::string_view name, std::string_view value) {
    auto& s = store();
    std::lock_guard lock(s.mu);
    // The test and the write share one lock, so two threads cannot both find the name unset.
    // Calling is_set here would deadlock, since it locks the same non-recursive mutex.
    if (s.vars.find(name) != s.vars.end()) return false;
    std::string n(name), v(value);
    ::setenv(n.c_str(), v.c_str(), 1);
    s.vars[n] = v;
    return true;
}

std::map<std::string, std::string> snapshot() {
    auto& s = store();
    std::lock_guard lock(s.mu);
    // Built from a range because the returned map has a different comparator type.
    return {s.vars.begin(), s.vars.end()};
}

bool is_secret_like_name(std::string_view name) {
    // Upper-cased in ASCII; non-ASCII bytes (valid or not) can match no word below.
    std::string u = upper_ascii(name);
    static const char* kWords[] = {"KEY",  "TOKEN",  "SECRET",  "PASSWORD", "PASSWD", "CREDENTIAL",
                                   "AUTH", "COOKIE", "SESSION", "PRIVATE",  "LICENSE"};
    for (const char* w : kWords) {
        // Matches inside longer words too: "MONKEY" contains KEY and is withheld.
        if (u.find(w) != std::string::npos) return true;
    }
    // Proxy and service URLs often carry a user and password.
    static const char* kExact[] = {"NO_PROXY",   "ALL_PROXY",   "REDIS_URL",   "HTTP_PROXY",
                                   "SENTRY_DSN", "HTTPS_PROXY", "DATABASE_URL"};
    for (const char* x : kExact) {
        if (u == x) return true;
    }
    return false;
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> out;
    auto snap = snapshot();
    // Changes the local copy only; the store keeps its own values.
    for (const auto& [k, v] : overrides) snap[k] = v;
    for (const auto& [k, v] : snap) {
        // Overrides too: no caller may hand a child a secret-like variable.
        if (is_secret_like_name(k)) continue;
        out.push_back(k + "=" + v);
    }
    return out;
}

}  // namespace tarnvik::envstore
