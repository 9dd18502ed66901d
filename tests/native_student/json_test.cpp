/*
 * Exercises the student JSON reader from raw text to typed getters: which input it refuses and at
 * which byte, how strings and numbers are decoded, how a parsed tree is stored, and which files it
 * agrees to open. Failures arrive as StudentError, and the tests compare the message text, so
 * rewording a message or moving the point where an offset is taken breaks them. The size and depth
 * limits are passed in with each parse or file read.
 */
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "student/json.hpp"
#include "support/temp_dir.hpp"

namespace {
using namespace tarnvik::native::student;

// Turns both outcomes into a string, so one table can hold accepted and refused input. The size
// limit is 1 MiB, which the short cases stay far below.
std::string parse_error(const std::string& text, size_t depth = 48) {
    try {
        parse_json_document(text, 1 << 20, depth);
    } catch (const StudentError& e) {
        return e.what();
    }
    return "ok";
}

std::string nested(int n) {
    return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']');
}

TEST(StudentJson, ErrorsNameTheirOffset) {
    struct Case {
        std::string text, want;
    };
    // Most offsets point at the first byte that cannot be accepted, after white space: in "{} a"
    // that is byte 3. A bad literal is reported at its start, as "tru" at byte 0, and an escape
    // error where reading of the escape stopped. The outermost value has depth 0, so with a limit
    // of 48 the bracket at index 48 is still accepted and the one at index 49 is not.
    const Case cases[] = {
        {"", "malformed JSON at byte 0: expected JSON value"},
        {"\xEF\xBB\xBF{}", "malformed JSON at byte 0: expected JSON value"},
        {"{} a", "malformed JSON at byte 3: unexpected trailing content"},
        {" {} ", "ok"},
        {"[1,]", "malformed JSON at byte 3: expected JSON value"},
        {"01", "malformed JSON at byte 1: leading zero in number"},
        {"1.", "malformed JSON at byte 2: missing fractional digits"},
        {"1e+", "malformed JSON at byte 3: missing exponent digits"},
        {"1e400", "malformed JSON at byte 5: number cannot be represented as finite double"},
        {"-", "malformed JSON at byte 1: invalid number"},
        {"-a", "malformed JSON at byte 1: invalid number"},
        {"tru", "malformed JSON at byte 0: expected JSON value"},
        {"[1 2]", "malformed JSON at byte 4: expected comma or array close"},
        {"[1", "malformed JSON at byte 2: unexpected end of input"},
        {"{1:2}", "malformed JSON at byte 1: expected object key string"},
        {"{\"a\" 1}", "malformed JSON at byte 6: unexpected character"},
        {"{\"a\":1 2}", "malformed JSON at byte 8: expected comma or object close"},
        {"\"abc", "malformed JSON at byte 4: unterminated string"},
        {"\"a\x01\"", "malformed JSON at byte 3: control character inside string"},
        {"\"\\", "malformed JSON at byte 2: unexpected end of input"},
        {"\"\\x\"", "malformed JSON at byte 3: invalid string escape"},
        {"\"\\u12\"", "malformed JSON at byte 3: truncated unicode escape"},
        {"\"\\u12g4\"", "malformed JSON at byte 6: invalid unicode escape"},
        {"\"\\udc00\"", "malformed JSON at byte 7: unexpected low surrogate in unicode escape"},
        {"\"\\ud800x\"", "malformed JSON at byte 8: missing low surrogate in unicode escape"},
        {"\"\\ud800\\x\"", "malformed JSON at byte 9: missing low surrogate in unicode escape"},
        {"\"\\ud800\\u0041\"",
         "malformed JSON at byte 13: invalid low surrogate in unicode escape"},
        {"\"\\ud800", "malformed JSON at byte 7: unexpected end of input"},
        {nested(49), "ok"},
        {nested(50), "malformed JSON at byte 49: maximum nesting depth exceeded"},
        {"[[], [[]]]", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.want) << c.text;
    // Scalars count towards the depth too: with limit 0 the plain 0 at byte 1 is refused before
    // the inner array is reached.
    EXPECT_EQ(parse_error("[0,[]]", 0), "malformed JSON at byte 1: maximum nesting depth exceeded");
    // The depth is checked before white space is skipped, so the offset is the space at byte 5,
    // not the digit at byte 6.
    EXPECT_EQ(parse_error("{\"a\": 1}", 0),
              "malformed JSON at byte 5: maximum nesting depth exceeded");
    EXPECT_EQ(parse_error("7", 1), "ok");
    try {
        parse_json_document("[]", 1, 48);
        FAIL();
    } catch (const StudentError& e) {
        EXPECT_STREQ(e.what(), "JSON document exceeds configured size limit");
    }
}

TEST(StudentJson, StringsNumbersAndGetters) {
    const JsonValue v = parse_json_document(
        "{\"s\":\"\\ud83d\\ude00\\u00e9\\u0000x\\n\",\"n\":-0,\"k\":3.9,\"k\":7,\"neg\":-1,"
        "\"big\":18446744073709551616,\"str\":\"5\",\"arr\":[1,\"x\",2],\"f\":[1e39,-1e39,0.1],"
        "\"e\":\"\",\"raw\":\"\xC3\xA9\xFF\"}",
        1 << 20, 48);
    EXPECT_EQ(*json_optional_string(v, "s"), std::string("\xF0\x9F\x98\x80\xC3\xA9\0x\n", 9));
    EXPECT_TRUE(std::signbit(*json_optional_number(v, "n")));
    EXPECT_EQ(json_required_size(v, "k"), 3u);  // the first of two equal keys
    // Four different causes share one message: a negative number, 2^64 (one past the largest
    // 64-bit size), a string that looks like a number, and an absent key.
    for (const char* key : {"neg", "big", "str", "absent"}) {
        try {
            json_required_size(v, key);
            ADD_FAILURE() << key;
        } catch (const StudentError& e) {
            EXPECT_EQ(e.what(), std::string("compact student missing numeric field: ") + key);
        }
    }
    // The string between the numbers is skipped and does not make the getter fail.
    EXPECT_EQ(json_number_array(v, "arr"), (std::vector<double>{1, 2}));
    const auto f = json_f32_array(v, "f");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_TRUE(std::isinf(f[0]) && f[0] > 0);
    EXPECT_TRUE(std::isinf(f[1]) && f[1] < 0);
    EXPECT_EQ(f[2], 0.1f);
    // The first value lies just above the largest float and rounds down to it. The next one is
    // exactly halfway to 2^128, and the tie goes to infinity.
    EXPECT_EQ(f32_from_double(3.4028235e38), 3.4028234663852886e38f);
    EXPECT_TRUE(std::isinf(f32_from_double(3.4028235677973366e38)));
    EXPECT_THROW(json_required_string(v, "e"), StudentError);
    EXPECT_EQ(*json_optional_string(v, "raw"), "\xC3\xA9\xFF");
    try {
        // The caller supplies the start of the message and the getter appends the key, here f,
        // whose values are not sizes.
        json_size_array(v, "f", "transition prior invalid size array: ");
        FAIL();
    } catch (const StudentError& e) {
        EXPECT_STREQ(e.what(), "transition prior invalid size array: f");
    }
}

TEST(StudentJson, ParsedTreeStaysInProportion) {
    // Numbers are packed, so a long number array stays within the budget.
    std::string numbers = "[";
    for (int i = 0; i < 300000; ++i) numbers += "0,";
    numbers += "1]";
    const JsonValue v = parse_json_document(numbers, 1 << 21, 48);
    EXPECT_EQ(v.numbers.size(), 300001u);
    EXPECT_TRUE(v.array.empty());
    // Empty containers cost a whole value for three bytes: refused before the tree grows.
    std::string empties = "[";
    // The text is 1 + 300000 * 3 + 3 = 900004 bytes, below the 1 MiB size limit, so the refusal
    // can come only from the memory budget.
    for (int i = 0; i < 300000; ++i) empties += "[],";
    empties += "[]]";
    // Searching backwards from position 0 is a starts-with test; the byte at which the budget runs
    // out is left open.
    EXPECT_EQ(parse_error(empties).rfind("JSON document exceeds memory limit at byte ", 0), 0u)
        << parse_error(empties);
    // Mixed arrays keep their numbers in order beside the other elements.
    const JsonValue m = parse_json_document("[1, \"a\", 2, [3], 4]", 100, 48);
    // Numbers and other elements go to separate lists, so their positions relative to each other
    // are not kept: "a" and [3] become elements 0 and 1 of array.
    EXPECT_EQ(m.numbers, (std::vector<double>{1, 2, 4}));
    ASSERT_EQ(m.array.size(), 2u);
    EXPECT_EQ(m.array[1].numbers, (std::vector<double>{3}));
}

TEST(StudentJson, FilesAtTheSizeLimit) {
    tarnvik::testing::TempDir tmp;
    const auto path = (tmp / "a.json").string();
    tarnvik::testing::write_file(path, "[1, 2]");
    // The text is six bytes long, so a limit equal to the file size is accepted and one byte less
    // is refused.
    EXPECT_EQ(read_json_file(path, 6, 48).numbers.size(), 2u);
    try {
        read_json_file(path, 5, 48);
        FAIL();
    } catch (const StudentError& e) {
        EXPECT_EQ(e.what(), "JSON file exceeds configured size limit: " + path);
    }
    try {
        read_json_file(path + ".no", 5, 48);
        FAIL();
    } catch (const StudentError& e) {
        EXPECT_EQ(e.what(), "failed to open JSON file: " + path + ".no");
    }
    // A FIFO, a device and a folder are refused at once; none is waited on or sized.
    const auto fifo = (tmp / "fifo.json").string();
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& odd : {fifo, std::string("/dev/zero"), tmp.path().string()}) {
        try {
            read_json_file(odd, 1 << 20, 48);
            ADD_FAILURE() << odd;
        } catch (const StudentError& e) {
            EXPECT_EQ(e.what(), "JSON file is not a regular file: " + odd);
        }
    }
}

}  // namespace
