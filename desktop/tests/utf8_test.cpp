/*
 * Checks the UTF-8 helpers in both directions with tables of byte strings. The first table runs
 * each input through validation and lossy decoding, so a row ties the verdict to the exact
 * repaired text; valid rows must come back unchanged. The second encodes code points onto an
 * existing string and measures the result with the sequence length helper, so encoder and decoder
 * must agree.
 */
#include "shell/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(Utf8, ValidationAndLossyConversion) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // U+FFFD in UTF-8; the number of copies in a row fixes how many bytes one replacement covers.
    // F0 9F 98 is a valid start cut short, so it gives one, but 90 cannot follow F4, so F4 90 80
    // 80 gives four.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"empty", "", true, ""},
        {"ascii", "plain", true, "plain"},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"mixed with ascii", "caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"invalid lead", "\xFF", false, r},
        {"invalid lead between ascii", "a\xFFz", false, "a" + r + "z"},
        // Overlong forms and surrogates: each byte on its own.
        {"overlong", "\xC0\xAF", false, r + r},
        {"overlong three-byte", "\xE0\x80\xAF", false, r + r + r},
        {"overlong three-byte zero", "\xE0\x80\x80", false, r + r + r},
        {"surrogate", "\xED\xA0\x80", false, r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
        // A truncated sequence is one replacement.
        {"truncated two-byte", "\xC3", false, r},
        {"truncated three-byte", "\xE2\x82", false, r},
        {"ascii then truncated three-byte", "a\xE2\x82", false, "a" + r},
        {"truncated three-byte then ascii", "\xE2\x82z", false, r + "z"},
        {"truncated four-byte", "\xF0\x9F\x98", false, r},
        {"truncated four-byte then ascii", "\xF0\x9F\x98z", false, r + "z"},
        {"stray continuation", "\x80", false, r},
        {"stray continuations", "\x80\x80", false, r + r},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ does not stop the loop, so the trace tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::utf8::is_valid(c.bytes), c.valid);
        EXPECT_EQ(shell::utf8::lossy(c.bytes), c.lossy);
    }
}

// Each length boundary, written and read back as one sequence.
TEST(Utf8, AppendedCodePointsReadBackAsOneSequence) {
    // Zero needs the count constructor, because a string built from the literal "\0" would be
    // empty.
    const std::pair<char32_t, std::string> cases[] = {
        {U'\0', std::string(1, '\0')},    {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},              {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},  {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [code_point, bytes] : cases) {
        SCOPED_TRACE(static_cast<unsigned>(code_point));
        // The leading letter shows that append keeps earlier content; the sequence then starts at
        // offset 1.
        std::string out = "a";
        shell::utf8::append(out, code_point);
        EXPECT_EQ(out, "a" + bytes);
        EXPECT_EQ(shell::utf8::sequence_length(out.data() + 1, out.size() - 1), bytes.size());
    }
}

}  // namespace
