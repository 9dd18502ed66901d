/*
 * Pins down the text a log record is rendered to, which levels and targets a filter lets through,
 * and the path from a log call to a sink. The first two tests call the formatter and the filter
 * directly. The last installs a filter and a sink that the free logging functions then use, so it
 * must uninstall them before it ends, or later log calls in the process would still reach its
 * sink.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "log/log.hpp"

using namespace tarnvik::log;

TEST(LogLine, MatchesTheFixedFormat) {
    using namespace std::chrono;
    std::vector<Field> fields{text("artifact", "Tarnvik"), text("version", "1.0.8")};
    Record r{system_clock::time_point(seconds(1767323045)) + microseconds(123456), Level::Info,
             "tarnvik_ruvuze_lib::desktop", "Inicializando Tarnvik", &fields};
    EXPECT_EQ(
        format_line(r),
        "2026-01-02T03:04:05.123456Z  INFO tarnvik_ruvuze_lib::desktop: Inicializando Tarnvik "
        "artifact=\"Tarnvik\" version=\"1.0.8\"");
    // A number and a display value are written bare, even with a space inside; the field named
    // message loses its key but keeps quotes and escapes.
    std::vector<Field> f2{unum("count", 3), display("path", "/a b"), text("message", "m\"q\n")};
    r.fields = &f2;
    r.level = Level::Warn;
    EXPECT_NE(format_line(r).find(" WARN "), std::string::npos);
    EXPECT_NE(format_line(r).find("count=3 path=/a b \"m\\\"q\\n\""), std::string::npos);
}

TEST(LogFilter, DefaultAndParsedDirectives) {
    Filter d = Filter::default_filter();
    struct Case {
        Level level;
        const char* target;
        bool pass;
    } cases[] = {{Level::Info, "tarnvik_ruvuze_lib::desktop", true},
                 {Level::Debug, "tarnvik_ruvuze_lib::db", true},
                 {Level::Trace, "tarnvik_ruvuze_lib::db", false},
                 {Level::Debug, "qt", false},
                 {Level::Info, "gpu::vulkan", false},
                 {Level::Warn, "gpu", true},
                 {Level::Info, "other", true},
                 {Level::Debug, "other", false}};
    for (const auto& c : cases) EXPECT_EQ(d.allows(c.level, c.target), c.pass) << c.target;

    // Spaces around a directive are ignored, and the more specific target wins: for db::pool, the
    // db=trace entry beats the library's info.
    auto f = Filter::parse("warn, tarnvik_ruvuze_lib=info ,tarnvik_ruvuze_lib::db=trace");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->allows(Level::Trace, "tarnvik_ruvuze_lib::db::pool"));
    EXPECT_FALSE(f->allows(Level::Debug, "tarnvik_ruvuze_lib::desktop"));
    EXPECT_FALSE(f->allows(Level::Info, "other"));
    EXPECT_FALSE(Filter::parse("a=loud").has_value());
    EXPECT_FALSE(Filter::parse("").has_value());
    EXPECT_FALSE(Filter::parse("x=off")->allows(Level::Error, "x"));
}

TEST(LogPipeline, CaptureSeesOnlyWhatPassesTheFilter) {
    auto cap = std::make_shared<CaptureSink>();
    install(Filter::default_filter(), {cap});
    info("tarnvik_ruvuze_lib::x", "kept", {unum("n", 1)});
    debug("qt", "dropped");
    EXPECT_TRUE(cap->contains("kept n=1"));
    EXPECT_FALSE(cap->contains("dropped"));
    uninstall();
    info("tarnvik_ruvuze_lib::x", "after");
    EXPECT_FALSE(cap->contains("after"));
}
