#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvidane {
namespace {

// The one UTF-8 reader under the serial frames, the file names shown and the cycle files.
TEST(Utf8, EachSequenceIsTakenWholeOrByItsLongestValidStart) {
    const struct {
        const char* bytes;
        char32_t code;
        int length;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},
        {"\xC2\xB0", U'°', 2, true},
        {"\xE2\x82\xAC", U'€', 3, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xEF\xBF\xBE", 0xFFFE, 3, true},  // a noncharacter is still text
        {"\xC0\x80", 0, 1, false},          // overlong by its lead
        {"\xE0\x80\x80", 0, 1, false},      // overlong by its second byte
        {"\xED\xA0\x80", 0, 1, false},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 1, false},  // beyond U+10FFFF
        {"\x80", 0, 1, false},              // a continuation without a lead
        {"\xE2\x82", 0, 2, false},          // cut short: its valid start is taken as one
        {"\xE2\x82"
         "A",
         0, 2, false},
    };
    for (const auto& c : cases) {
        const auto* in = reinterpret_cast<const unsigned char*>(c.bytes);
        const Utf8Step step = next_utf8(in, in + std::strlen(c.bytes));
        EXPECT_EQ(step.length, c.length) << c.bytes;
        EXPECT_EQ(step.valid, c.valid) << c.bytes;
        if (c.valid) {
            EXPECT_EQ(step.code, c.code) << c.bytes;
        }
        EXPECT_EQ(is_utf8(in, in + std::strlen(c.bytes)), c.valid) << c.bytes;
    }
}

}  // namespace
}  // namespace orvidane
