/*
 * Checks version parsing, fatal error text and the application flavor through plain calls and
 * their results. The parsing and formatting cases compare a returned value with an exact expected
 * one, so their order is free. The flavor case depends on call order, because the value set by its
 * first call is still there for the later ones.
 */
#include <optional>

#include <gtest/gtest.h>

#include "desktop/app_flavor.hpp"
#include "desktop/app_version.hpp"
#include "desktop/fatal_error.hpp"

using namespace tarnvik;
using namespace tarnvik::desktop;

TEST(ParseSemver, ReadsVersionsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<AppVersion> version;
    } cases[] = {
        {"1.0.8", AppVersion{1, 0, 8}},
        {"v1.0.7", AppVersion{1, 0, 7}},
        {"vv2.3.4", AppVersion{2, 3, 4}},
        {"1.0", AppVersion{1, 0, 0}},
        {"  1.0.8\t\n", AppVersion{1, 0, 8}},
        {"\u00a0\u20031.0.8\u3000", AppVersion{1, 0, 8}},  // Unicode white space
        {"1.1.0-rc1", AppVersion{1, 1, 0}},
        {"1.2.3+build.5", AppVersion{1, 2, 3}},
        {"4294967295.0.1", AppVersion{4294967295u, 0, 1}},
        {"4294967296.0.1", std::nullopt},
        {"1.0.8.1", std::nullopt},
        {"1..8", std::nullopt},
        {"1.0.", std::nullopt},
        {"1", std::nullopt},
        {"1.x.8", std::nullopt},
        {"V1.0.8", std::nullopt},
        {" v 1.0.8", std::nullopt},
        {"+1.0.8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.version) << "'" << c.text << "'";
    EXPECT_LT((AppVersion{1, 0, 7}), (AppVersion{1, 0, 8}));
    // The leading number decides first, so 99 in last place cannot lift 0.9.99 above 1.0.0.
    EXPECT_LT((AppVersion{0, 9, 99}), (AppVersion{1, 0, 0}));
    EXPECT_EQ((AppVersion{1, 0, 8}).to_string(), "1.0.8");
}

TEST(FatalError, PrintsTheChain) {
    EXPECT_EQ(format_fatal_error(Error("application flavor initialization raced")),
              "Error: application flavor initialization raced\n");
    EXPECT_EQ(format_fatal_error(Error("Falha ao resolver o caminho do banco SQLite",
                                       Error("Permission denied (os error 13)"))),
              "Error: Falha ao resolver o caminho do banco SQLite\n\nCaused by:\n    Permission "
              "denied (os error 13)\n");
    // The second constructor argument is the cause, so this chain has two. A lone cause prints
    // without a number; two are counted from 0, and a cause's second line is indented seven
    // columns to line up after "1: ".
    Error three("contexto", Error("primeira", Error("segunda\nlinha")));
    EXPECT_EQ(format_fatal_error(three),
              "Error: contexto\n\nCaused by:\n    0: primeira\n    1: segunda\n       linha\n");
    // A credential in a cause never reaches the terminal.
    EXPECT_EQ(format_fatal_error(Error("x", Error("HTTP 401 Authorization: Bearer abc"))),
              "Error: x\n\nCaused by:\n    HTTP 401 Authorization: Bearer [REDACTED]\n");
}

TEST(AppFlavor, SetOnceAndAcceptedWhenAlreadySet) {
    ASSERT_TRUE(init_app_flavor(AppFlavor::Desktop));
    EXPECT_EQ(app_flavor(), AppFlavor::Desktop);
    // Setting the same flavor again counts as success.
    EXPECT_TRUE(init_app_flavor(AppFlavor::Desktop));
}
