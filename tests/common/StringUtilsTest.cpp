/*
 * Tests the text helpers: integer and float parsing and printing, GUID text, byte-wise case
 * conversion, trimming and accent folding, the printf-like FormatText, search and replace, padding
 * and base-36 digits, HumanSize, SubText and WipeString. Most tests are tables of inputs and
 * expected outputs. Several also send random texts to a python3 child through Python() and compare
 * its output line by line with what Python's float(), uuid, int(..., 36) or decimal gives.
 * ScopedSeparator changes the decimal separator for one test and puts it back, so the locale cases
 * cannot leak into other tests.
 */
#include "common/UnitStringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "platform/PlatformLocale.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// Restores the decimal separator that a test changed.
class ScopedSeparator {
public:
  // The current separator is saved before the new one is set, so the destructor puts it back on
  // every way out of the scope, including a failed ASSERT.
  explicit ScopedSeparator(char c) : old_(platform::DecimalSeparator()) { platform::SetDecimalSeparator(c); }
  ~ScopedSeparator() { platform::SetDecimalSeparator(old_); }

private:
  char old_;
};

// Runs a python3 script over the given input and returns its output lines.
std::vector<std::string> Python(const std::string& script, const std::string& input) {
  // ShellQuote keeps the multi-line script as one argument, and `input` is passed as python's
  // standard input.
  const qvtest::CommandResult r = qvtest::RunShell("python3 -c " + qvtest::ShellQuote(script), input);
  // A python failure is reported, but the lines are still returned so the caller's size check also
  // catches it.
  EXPECT_EQ(r.exitCode, 0) << "python3 failed";
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  // getline strips each newline, so the lines compare directly with the expected texts.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// --- integers ---

struct IntCase {
  const char* text;
  bool valid;
  // Read only when `valid` is true.
  int32_t value;
};

class TextToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(TextToIntTest, ParsesOrGivesDefault) {
  const IntCase& c = GetParam();
  constexpr int32_t kDefault = -77;
  // For any invalid text, TextToIntDef returns the default instead of throwing.
  EXPECT_EQ(TextToIntDef(c.text, kDefault), c.valid ? c.value : kDefault) << '"' << c.text << '"';
  if (c.valid) {
    EXPECT_EQ(TextToInt(c.text), c.value);
    // strspn skips the leading blanks to find a '$'. Hex texts are read as unsigned by the 64-bit
    // parser, so "$FFFFFFFF" is -1 here but 4294967295 there. Decimal texts give the same value in
    // both.
    EXPECT_EQ(TextToInt64Def(c.text, kDefault), c.text[std::strspn(c.text, " ")] == '$' ? int64_t(uint32_t(c.value)) : c.value);
  } else {
    // For the same invalid texts, TextToInt throws EConvertError.
    EXPECT_THROW(TextToInt(c.text), EConvertError) << '"' << c.text << '"';
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextToIntTest,
    ::testing::Values(IntCase{"$1F", true, 31}, IntCase{"12a", false, 0}, IntCase{"0", true, 0},
                      IntCase{"-0", true, 0}, IntCase{"+7", true, 7}, IntCase{"007", true, 7},
                      IntCase{"2147483647", true, INT_MAX}, IntCase{"2147483648", false, 0},
                      IntCase{"-2147483648", true, INT_MIN}, IntCase{"-2147483649", false, 0},
                      IntCase{"99999999999999999999", false, 0},
                      IntCase{"$FFFFFFFF", true, -1}, IntCase{"$80000000", true, INT_MIN},
                      IntCase{"$ff", true, 255}, IntCase{"$7fffffff", true, INT_MAX},
                      IntCase{"$123456789", false, 0},  // more than 8 hex digits
                      IntCase{"$", false, 0}, IntCase{"-$1", false, 0}, IntCase{"0x1F", false, 0},
                      IntCase{"$1G", false, 0},
                      IntCase{" 1", true, 1}, IntCase{"   -12", true, -12}, IntCase{" $10", true, 16},
                      IntCase{"1 ", false, 0}, IntCase{"\t1", false, 0}, IntCase{"- 1", false, 0},
                      IntCase{"", false, 0}, IntCase{" ", false, 0}, IntCase{"-", false, 0},
                      IntCase{"+", false, 0}, IntCase{"1.0", false, 0}, IntCase{"1e3", false, 0},
                      IntCase{"\xB2", false, 0}, IntCase{"\xFF" "1", false, 0}));

TEST(StringUtils, TextToIntStopsAtAnEmbeddedNul) {
  // The view holds four bytes, "12", a NUL and "3". The NUL makes the whole text invalid instead
  // of ending it at "12", so the default 5 comes back.
  EXPECT_EQ(TextToIntDef(std::string_view("12\0" "3", 4), 5), 5);
}

TEST(StringUtils, TextToInt64Def) {
  struct Row {
    const char* text;
    int64_t expected;
  };
  constexpr int64_t kDefault = 42;
  const Row rows[] = {
      {"9000000000", 9000000000LL},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", kDefault},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", kDefault},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"$8000000000000000", INT64_MIN},
      {"$FFFFFFFF", 4294967295LL},
      {"$1FFFFFFFFFFFFFFFF", kDefault},
      {" -5", -5},
      {"5 ", kDefault},
      {"", kDefault},
  };
  for (const Row& r : rows) EXPECT_EQ(TextToInt64Def(r.text, kDefault), r.expected) << '"' << r.text << '"';
}

TEST(StringUtils, IntToText) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-1), "-1");
  EXPECT_EQ(IntToText(INT_MAX), "2147483647");
  // The minimum values, whose magnitude does not fit the signed type, print in full.
  EXPECT_EQ(IntToText(INT_MIN), "-2147483648");
  EXPECT_EQ(Int64ToText(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Int64ToText(9000000000LL), "9000000000");
}

// --- floats ---

struct FloatTextCase {
  const char* text;
  bool isFloat;
};

class IsFloatTextTest : public ::testing::TestWithParam<FloatTextCase> {};

TEST_P(IsFloatTextTest, Grammar) {
  EXPECT_EQ(IsFloatText(GetParam().text), GetParam().isFloat) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsFloatTextTest,
    ::testing::Values(FloatTextCase{"12", true}, FloatTextCase{"1.5", true}, FloatTextCase{"-2.5e3", true},
                      FloatTextCase{" 1", true}, FloatTextCase{"1e5", true}, FloatTextCase{"1E+05", true},
                      FloatTextCase{"+1", true}, FloatTextCase{"1.5e-3", true}, FloatTextCase{"-.5", true},
                      FloatTextCase{"1.e5", true}, FloatTextCase{"0", true},
                      FloatTextCase{"1e-400", true}, FloatTextCase{"1e400", false},
                      FloatTextCase{".5", false}, FloatTextCase{"5.", false}, FloatTextCase{"1,5", false},
                      FloatTextCase{"1 ", false}, FloatTextCase{"abc", false}, FloatTextCase{"", false},
                      FloatTextCase{"1e", false}, FloatTextCase{"1e+", false}, FloatTextCase{"e5", false},
                      FloatTextCase{"1.2.3", false}, FloatTextCase{"-", false}, FloatTextCase{".", false},
                      FloatTextCase{"- 1", false}, FloatTextCase{"inf", false}, FloatTextCase{"nan", false},
                      FloatTextCase{"0x10", false}, FloatTextCase{"1_0", false}, FloatTextCase{"\t1", false}));

TEST(StringUtils, IsFloatTextIgnoresTheLocaleSeparator) {
  // IsFloatText accepts only the point, whatever the separator is set to.
  ScopedSeparator comma(',');
  EXPECT_TRUE(IsFloatText("1.5"));
  EXPECT_FALSE(IsFloatText("1,5"));
}

TEST(StringUtils, TextToFloatDefUnderBothSeparators) {
  struct Row {
    char separator;
    const char* text;
    double expected;
  };
  constexpr double kDefault = -99;
  const Row rows[] = {
      {'.', "1.5", 1.5},   {',', "1.5", 1.5},   {',', "1,5", 1.5},    {'.', "1,5", kDefault},
      {',', "1.5,5", kDefault},                 {'.', "-2.5e3", -2500}, {'.', " 2", 2},
      {'.', "2 ", kDefault}, {'.', "", kDefault}, {'.', "abc", kDefault}, {'.', ".5", 0.5},
      {'.', "5.", 5},      {'.', "1e400", kDefault}, {'.', "-1e400", kDefault},
      {'.', "1e-400", 0}, {'.', "-0.0001e-99999999999", 0}, {'.', "4.9e-324", 4.9e-324}, {'.', "inf", kDefault},
      {'.', "nan", kDefault}, {'.', "0x1p3", kDefault}, {'.', "+0.25", 0.25},
  };
  for (const Row& r : rows) {
    // The separator is set per row and restored at the end of each iteration.
    ScopedSeparator separator(r.separator);
    EXPECT_EQ(TextToFloatDef(r.text, kDefault), r.expected) << r.separator << " \"" << r.text << '"';
  }
}

// IsFloatText and the values of TextToFloatDef against python's float() over random texts.
TEST(StringUtils, FloatGrammarMatchesPython) {
  std::mt19937 rng(11);
  // Only characters of the float grammar are used, so most texts are near misses that test the
  // grammar's edges.
  const char alphabet[] = " +-.eE0123456789";
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    // sizeof minus 1 leaves the terminating NUL out of the choice.
    for (int n = 1 + rng() % 7; n > 0; --n) s += alphabet[rng() % (sizeof alphabet - 1)];
    texts.push_back(s);
    // Texts are joined by newlines, and the script drops the empty piece after the last one.
    input += s + "\n";
  }
  // Prints "-" for a text float() refuses or whose value is out of range, else its value's repr.
  const auto lines = Python(R"(
import sys, math
for line in sys.stdin.read().split('\n')[:-1]:
    try:
        v = float(line)
        print(repr(v) if math.isfinite(v) else '-')
    except ValueError:
        print('-')
)", input);
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& s = texts[i];
    const size_t point = s.find('.');
    const bool trailingSpace = !s.empty() && s.back() == ' ';
    // IsFloatText should agree with Python except that it also refuses a trailing blank and a
    // point that comes first or last. For example, "5." passes float() but has its point last. A
    // missing point (npos) passes both checks.
    const bool expected = lines[i] != "-" && !trailingSpace && point != 0 && point != s.size() - 1;
    EXPECT_EQ(IsFloatText(s), expected) << '"' << s << '"';
    // TextToFloatDef reads first-or-last points, so only the trailing blank is excluded. Python's
    // repr round-trips, so stod gives the same double and the exact comparison holds.
    const double value = lines[i] != "-" && !trailingSpace ? std::stod(lines[i]) : -1234.5;
    EXPECT_EQ(TextToFloatDef(s, -1234.5), value) << '"' << s << '"';
  }
}

// --- GUID ---

TEST(StringUtils, TextToGuidLayout) {
  TGuid guid;
  // The first three groups are stored with their bytes reversed and the last two as written, as in
  // Python's bytes_le. For example, 00112233 becomes 33 22 11 00.
  TextToGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}", guid);
  const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(guid.Bytes, expected, 16), 0);
  TGuid lower;
  TextToGuid("{00112233-4455-6677-8899-aabbccddeeff}", lower);
  // Hex digits are accepted in either case.
  EXPECT_EQ(lower, guid);
}

TEST(StringUtils, TextToGuidRefusesOtherTexts) {
  // Only the exact braced 8-4-4-4-12 form is accepted. Each text below breaks it once: a missing
  // brace, a wrong group length, a wrong separator, a non-hex digit, a blank, other brackets or
  // "0x".
  const char* bad[] = {
      "",
      "00112233-4455-6677-8899-AABBCCDDEEFF",
      "{00112233-4455-6677-8899-AABBCCDDEEFF",
      "{00112233-4455-6677-8899-AABBCCDDEEF}",
      "{00112233-4455-6677-8899-AABBCCDDEEFFF}",
      "{0011223-34455-6677-8899-AABBCCDDEEFF}",
      "{00112233-4455-6677-8899+AABBCCDDEEFF}",
      "{00112233-4455-6677-8899-AABBCCDDEEFG}",
      "{ 0112233-4455-6677-8899-AABBCCDDEEFF}",
      " {00112233-4455-6677-8899-AABBCCDDEEFF}",
      "(00112233-4455-6677-8899-AABBCCDDEEFF)",
      "{0x112233-4455-6677-8899-AABBCCDDEEFF}",
  };
  for (const char* s : bad) {
    TGuid guid;
    EXPECT_THROW(TextToGuid(s, guid), EGuidError) << '"' << s << '"';
  }
}

TEST(StringUtils, TextToGuidMatchesPythonBytesLe) {
  std::mt19937 rng(5);
  const char hex[] = "0123456789abcdefABCDEF";
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < 200; ++i) {
    std::string s = "{";
    for (int k = 0; k < 32; ++k) {
      // A hyphen before hex digits 8, 12, 16 and 20 gives the 8-4-4-4-12 groups. The digit set
      // mixes cases.
      if (k == 8 || k == 12 || k == 16 || k == 20) s += '-';
      s += hex[rng() % 22];
    }
    s += "}";
    texts.push_back(s);
    input += s + "\n";
  }
  const auto lines = Python(R"(
import sys, uuid
for line in sys.stdin.read().split():
    print(uuid.UUID(line).bytes_le.hex())
)", input);
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    TGuid guid;
    TextToGuid(texts[i], guid);
    std::string got;
    // %x prints upper case, so the text is lowered before it is compared with Python's hex().
    for (uint8_t b : guid.Bytes) got += FormatText("%.2x", {b});
    EXPECT_EQ(LowerCaseText(got), lines[i]) << texts[i];
  }
}

// --- case and trim ---

TEST(StringUtils, CaseConversion) {
  // Conversion works byte by byte in a single-byte code page. Bytes with no single-byte partner
  // stay as they are.
  EXPECT_EQ(UpperCaseText("a\xE7\xE3o"), "A\xC7\xC3O");
  EXPECT_EQ(LowerCaseText("\xC0\x9F"), "\xE0\xFF");
  EXPECT_EQ(UpperCaseText("\xE0\xFF\x9A\x9C\x9E"), "\xC0\x9F\x8A\x8C\x8E");
  EXPECT_EQ(UpperCaseText("\xDF\xB5\x83"), "\xDF\xB5\x83");  // ß µ ƒ have no single-byte upper case
  EXPECT_EQ(UpperCaseText("\xF7"), "\xF7");
  EXPECT_EQ(LowerCaseText("\xD7"), "\xD7");
  EXPECT_EQ(UpperCaseText(""), "");
  // An embedded NUL does not end the text.
  EXPECT_EQ(UpperCaseText(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));
}

TEST(StringUtils, TrimTextTreatsBytesAsUnsigned) {
  std::string controls;
  // Every byte from 0 to 0x20 counts as a blank to trim.
  for (int c = 0; c <= 0x20; ++c) controls += static_cast<char>(c);
  EXPECT_EQ(TrimText(controls + "a b" + controls), "a b");
  EXPECT_EQ(TrimText(controls), "");
  // Bytes above 0x7F are compared as unsigned, so none of them falls in the trimmed range.
  EXPECT_EQ(TrimText("\xA0" "a\xA0"), "\xA0" "a\xA0");  // the no-break space is kept
  EXPECT_EQ(TrimText("\x80\xFF"), "\x80\xFF");
  EXPECT_EQ(TrimText(" \xE9 "), "\xE9");
  EXPECT_EQ(TrimText(""), "");
}

// --- FormatText ---

enum TColor { kRed = 3 };

TEST(StringUtils, FormatText) {
  struct Row {
    std::string got;
    const char* expected;
  };
  const std::string owned = "owned";
  const char* none = nullptr;
  // Arguments are a braced list of typed values, and width, precision and flags follow printf. %x
  // prints upper case and shows a negative as the bit pattern of the argument's own width: FF for
  // int8_t, eight F for int, sixteen for int64_t. %d of an unsigned value prints it unsigned, and
  // a null char* prints nothing.
  const Row rows[] = {
      {FormatText("%x", {255}), "FF"},
      {FormatText("%X", {0xABCu}), "ABC"},
      {FormatText("%x", {-1}), "FFFFFFFF"},
      {FormatText("%x", {int64_t{-1}}), "FFFFFFFFFFFFFFFF"},
      {FormatText("%x", {int8_t{-1}}), "FF"},
      {FormatText("%d", {uint32_t{4000000000u}}), "4000000000"},
      {FormatText("%d", {UINT64_MAX}), "18446744073709551615"},
      {FormatText("%d", {INT64_MIN}), "-9223372036854775808"},
      {FormatText("%u", {-1}), "4294967295"},
      {FormatText("%u", {int16_t{-1}}), "65535"},
      {FormatText("%d", {uint8_t{200}}), "200"},
      {FormatText("%d", {static_cast<signed char>(-5)}), "-5"},
      {FormatText("%d", {true}), "1"},
      {FormatText("%d", {kRed}), "3"},
      {FormatText("%i", {-7L}), "-7"},
      {FormatText("%ld %lld %zu %hd", {1L, 2LL, size_t{3}, short{4}}), "1 2 3 4"},
      {FormatText("%5d|", {42}), "   42|"},
      {FormatText("%-5d|", {42}), "42   |"},
      {FormatText("%05d", {-42}), "-0042"},
      {FormatText("%.3d", {7}), "007"},
      {FormatText("%5.3d", {-7}), " -007"},
      {FormatText("%.0d", {0}), ""},
      {FormatText("%+d % d", {5, 5}), "+5  5"},
      {FormatText("%08X", {0xBEEFu}), "0000BEEF"},
      {FormatText("%s", {"abc"}), "abc"},
      {FormatText("%s", {owned}), "owned"},
      {FormatText("%s", {std::string_view("view")}), "view"},
      {FormatText("%s", {std::string("temporary")}), "temporary"},
      {FormatText("[%s]", {none}), "[]"},
      {FormatText("%.2s", {"abc"}), "ab"},
      {FormatText("%5s|%-5s|", {"ab", "cd"}), "   ab|cd   |"},
      {FormatText("100%%", {}), "100%"},
      {FormatText("LOGLEVEL %d IS NOT RECOGNIZED.", {7}), "LOGLEVEL 7 IS NOT RECOGNIZED."},
      {FormatText("qvLocal%d.dll", {1}), "qvLocal1.dll"},
      {FormatText("Task %s got an error: %s.", {"T1", "boom"}), "Task T1 got an error: boom."},
      {FormatText("%f", {1.5}), "1.500000"},
      {FormatText("%.2f", {2.0 / 3}), "0.67"},
      {FormatText("%.1f", {-0.25}), "-0.2"},  // the exact tie goes to even, as printf
      {FormatText("%e", {1500.0}), "1.500000e+03"},
      {FormatText("%E", {1500.0}), "1.500000E+03"},
      {FormatText("%g", {0.0001}), "0.0001"},
      {FormatText("%g", {1e20}), "1e+20"},
      {FormatText("%8.3f|", {3.14159}), "   3.142|"},
      {FormatText("%08.3f", {-3.14159}), "-003.142"},
      {FormatText("%f", {1.0f}), "1.000000"},
      // Malformed, missing or misfitting specifiers are written literally; a misfit uses its argument.
      {FormatText("%d", {}), "%d"},
      {FormatText("%s and %s", {"a"}), "a and %s"},
      {FormatText("%d %s", {"x", "y"}), "%d y"},
      {FormatText("%s", {5}), "%s"},
      {FormatText("%f", {5}), "%f"},
      {FormatText("%d", {1.5}), "%d"},
      {FormatText("%q%d", {1}), "%q1"},
      {FormatText("abc%", {1}), "abc%"},
      {FormatText("%-", {1}), "%-"},
      {FormatText("%*d", {1, 2}), "%*d"},
      {FormatText("%99999999999d", {1}), "%99999999999d"},
      {FormatText("", {1}), ""},
      {FormatText("no specifiers", {1, 2}), "no specifiers"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, std::string_view(r.expected)) << r.expected;
  // A %s argument with an embedded NUL is copied whole.
  EXPECT_EQ(FormatText("%s", {std::string_view("a\0b", 3)}), std::string_view("a\0b", 3));
}

TEST(StringUtils, FormatTextUsesTheLocaleSeparator) {
  ScopedSeparator comma(',');
  // %f and %g use the separator, while literal dots in the format stay.
  EXPECT_EQ(FormatText("%.2f", {1.5}), "1,50");
  EXPECT_EQ(FormatText("%g", {0.5}), "0,5");
  EXPECT_EQ(FormatText("%d.%d", {1, 2}), "1.2");
}

// --- search and replace ---

TEST(StringUtils, PosText) {
  struct Row {
    const char* sub;
    const char* s;
    int expected;
  };
  // Gives the 1-based position of the first match, or 0 when there is none or the searched text is
  // empty. Case folds only for A-Z and a-z, so '[' and '{', which differ by 0x20 like letter
  // cases, do not match.
  const Row rows[] = {
      {"B", "abc", 2},   {"\xC9", "\xE9", 0},  // only A-Z and a-z fold
      {"\xE9", "x\xE9", 2}, {"", "abc", 0},  {"abc", "ab", 0}, {"c", "abc", 3},  {"BC", "xabc", 3},
      {"x", "", 0},     {"a", "bAa", 2},     {"[", "{[", 2},   {"@", "`", 0},  // no fold outside the letters
  };
  for (const Row& r : rows) EXPECT_EQ(PosText(r.sub, r.s), r.expected) << r.sub << " in " << r.s;
}

TEST(StringUtils, ReplaceAllText) {
  struct Row {
    const char* s;
    const char* old;
    const char* replacement;
    const char* expected;
  };
  // Matches are replaced left to right without overlapping, so "aaa" with "aa" gives "ba".
  // Matching ignores case, including for the high bytes in these rows. An empty search text leaves
  // the text unchanged.
  const Row rows[] = {
      {"aXa", "x", "yy", "ayya"},
      {"aaa", "aa", "b", "ba"},
      {"aa", "a", "aa", "aaaa"},  // replaced text is not searched again
      {"caf\xE9", "\xC9", "e", "cafe"},
      {"\xE0\xC0", "\xE0", "a", "aa"},
      {"abc", "", "x", "abc"},
      {"ab", "abc", "x", "ab"},
      {"abcABC", "B", "", "acAC"},
      {"", "a", "b", ""},
      {"xx", "xx", "", ""},
      {"\xDF", "ss", "x", "\xDF"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ReplaceAllText(r.s, r.old, r.replacement), r.expected) << r.s << " / " << r.old;
}

TEST(StringUtils, TranslateChars) {
  struct Row {
    const char* s;
    const char* from;
    const char* to;
    const char* expected;
  };
  // For each i below the shorter of From and To, all from[i] are replaced by to[i] in a separate
  // pass. So ("ab", from "ba", to "ab") becomes "aa" after the first pass and "bb" after the
  // second.
  const Row rows[] = {
      {"a", "ab", "bc", "c"},    // the passes chain
      {"Aa", "a", "x", "xx"},    // ignoring case
      {"abc", "abc", "x", "xbc"},  // a To shorter than From translates only its own pairs
      {"abc", "", "xyz", "abc"},
      {"abc", "abc", "", "abc"},
      {"\xE9\xC9", "\xE9", "e", "ee"},
      {"ab", "ba", "ab", "bb"},
  };
  for (const Row& r : rows) EXPECT_EQ(TranslateChars(r.s, r.from, r.to), r.expected) << r.s;
}

TEST(StringUtils, TranslateCharsMatchesReplaceAllPasses) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    auto randomText = [&](int n) {
      std::string s;
      // Characters come from 'a' to 'd' and from 0xC0 to 0xFF, so case pairs among both the
      // letters and the high bytes come up.
      for (int i = 0; i < n; ++i) s += static_cast<char>(rng() % 2 ? 'a' + rng() % 4 : 0xC0 + rng() % 64);
      return s;
    };
    const std::string s = randomText(12), from = randomText(1 + rng() % 5), to = randomText(1 + rng() % 5);
    std::string expected = s;
    // The expected text is built from one ReplaceAllText pass per pair, which checks that
    // TranslateChars is exactly those passes.
    for (size_t i = 0; i < std::min(from.size(), to.size()); ++i)
      expected = ReplaceAllText(expected, from.substr(i, 1), to.substr(i, 1));
    EXPECT_EQ(TranslateChars(s, from, to), expected);
  }
}

TEST(StringUtils, FoldAccents) {
  EXPECT_EQ(FoldAccents("A\xE7\xE3o"), "ACAO");
  EXPECT_EQ(FoldAccents("bd"), "bd");
  // Only the letters in the table change, in both cases and always to upper case. 'b' stays, so
  // "cabe\xE7" "a" becomes C, A, b, E, C, A.
  EXPECT_EQ(FoldAccents("cabe\xE7" "a"), "CAbECA");
  EXPECT_EQ(FoldAccents("\x8A\x9A\xC6\xE6\xDF"), "\x8A\x9A\xC6\xE6\xDF");  // Š š Æ æ ß stay
  EXPECT_EQ(FoldAccents(""), "");
}

TEST(StringUtils, FoldAccentsTable) {
  // Each row gives a target and every byte value mapped to it. Every other byte must map to
  // itself.
  const std::pair<char, std::vector<int>> rows[] = {
      {'A', {0x61, 0x41, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}},
      {'E', {0x65, 0x45, 0xE8, 0xE9, 0xEA, 0xEB, 0xC8, 0xC9, 0xCA, 0xCB}},
      {'I', {0x69, 0x49, 0xEC, 0xED, 0xEE, 0xEF, 0xCC, 0xCD, 0xCE, 0xCF}},
      {'O', {0x6F, 0x4F, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6}},
      {'U', {0x75, 0x55, 0xF9, 0xFA, 0xFB, 0xFC, 0xD9, 0xDA, 0xDB, 0xDC}},
      {'C', {0x63, 0x43, 0xE7, 0xC7}},
      {'N', {0x6E, 0x4E, 0xF1, 0xD1}},
      {'Y', {0x79, 0x59, 0xFD, 0xFF, 0xDD, 0x9F}},
  };
  std::string expected(256, '\0'), all(256, '\0');
  // `all` holds every byte value in order, so one FoldAccents call checks the whole table.
  for (int b = 0; b < 256; ++b) expected[b] = all[b] = static_cast<char>(b);
  size_t count = 0;
  for (const auto& [target, codes] : rows)
    for (int code : codes) {
      expected[code] = target;
      ++count;
    }
  // The count checks the table itself, so a lost entry cannot go unnoticed.
  EXPECT_EQ(count, 70u);
  const std::string got = FoldAccents(all);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(got[b], expected[b]) << "byte " << b;
}

// --- repetition, padding, digits ---

TEST(StringUtils, RepeatString) {
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 1), "ab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  // A zero or negative count gives an empty text.
  EXPECT_EQ(RepeatString("ab", -1), "");
  EXPECT_EQ(RepeatString("", 5), "");
}

TEST(StringUtils, ReverseChunks) {
  struct Row {
    const char* s;
    int n;
    const char* expected;
  };
  const Row rows[] = {
      {"abc", 1, "cba"},   {"0A1B2C", 2, "2C1B0A"}, {"abcde", 2, "ecdab"}, {"abc", 0, "abc"},
      {"abc", -1, "abc"},  // a negative size is taken as 0
      {"", 2, ""},         {"abc", 3, "abc"},       {"abc", 5, "abc"},     {"abcd", INT_MAX, "abcd"},
  };
  for (const Row& r : rows) EXPECT_EQ(ReverseChunks(r.s, r.n), r.expected) << r.s << " / " << r.n;
}

TEST(StringUtils, PadNumber) {
  struct Row {
    uint32_t n;
    int width;
    const char* pad;
    const char* expected;
  };
  const Row rows[] = {
      {7, 3, "0", "007"},          {12345, 3, "0", "345"},       {5, 0, "0", ""},
      {5, -1, "0", ""},            {UINT32_MAX, 10, "0", "4294967295"}, {1, 10, "0", "0000000001"},
      {42, 4, " ", "  42"},        {42, 4, "", "42"},             {42, 5, "ab", "bab42"},
      {0, 1, "0", "0"},
  };
  for (const Row& r : rows) EXPECT_EQ(PadNumber(r.n, r.width, r.pad), r.expected) << r.n << " / " << r.width;
}

TEST(StringUtils, ToBase36) {
  struct Row {
    uint32_t n;
    int width;
    const char* expected;
  };
  const Row rows[] = {
      {35, 0, "Z"},   {36, 3, "010"}, {46655, 2, "ZZ"},  // the leading digit of ZZZ is cut
      {0, 0, "0"},    {0, 3, "000"},  {10, 0, "A"},      {36, 1, "0"},
      {5, -2, "5"},   {UINT32_MAX, 0, "1Z141Z3"},        {UINT32_MAX, 7, "1Z141Z3"},
      {UINT32_MAX, 9, "001Z141Z3"},
  };
  for (const Row& r : rows) EXPECT_EQ(ToBase36(r.n, r.width), r.expected) << r.n << " / " << r.width;
}

TEST(StringUtils, ToBase36MatchesPython) {
  std::mt19937 rng(36);
  std::vector<uint32_t> values = {0, 1, 35, 36, 1295, 1296, UINT32_MAX};
  // The random shift spreads the values over every magnitude.
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<uint32_t>(rng()) >> (rng() % 32));
  std::string input;
  for (uint32_t v : values) input += ToBase36(v, 0) + "\n";
  // Python decodes each text back, so equality means the digits round-trip.
  const auto lines = Python("import sys\nfor s in sys.stdin.read().split(): print(int(s, 36))", input);
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(lines[i], std::to_string(values[i]));
}

// --- HumanSize ---

TEST(StringUtils, HumanSize) {
  struct Row {
    const char* units;
    double divisor;
    int64_t value;
    const char* expected;
  };
  const int64_t kTB = int64_t{1} << 40;
  const Row rows[] = {
      {"B,KB,MB,GB,TB", 1024, 0, "0B"},
      {"B,KB,MB,GB,TB", 1024, 1536, "1.5KB"},
      {"B,KB,MB,GB,TB", 1024, 1024, "1024B"},  // an equal value stays
      {"B,KB,MB,GB,TB", 1024, 1025, "1KB"},
      {"B,KB,MB,GB,TB", 1024, 1152, "1.13KB"},  // 1.125: half away from zero
      {"B,KB,MB,GB,TB", 1024, 1408, "1.38KB"},  // 1.375
      {"B,KB,MB,GB,TB", 1024, 2688, "2.63KB"},  // 2.625 (printf would give 2.62)
      {"B,KB,MB,GB,TB", 1024, 2044, "2KB"},     // 1.996 rounds up to a whole number
      {"B,KB,MB,GB,TB", 1024, 1048576, "1024KB"},
      {"B,KB,MB,GB,TB", 1024, 1048577, "1MB"},
      {"B,KB,MB,GB,TB", 1024, 2 * 1024 * kTB, "2048TB"},  // the names ran out: the last one stays
      {"B,KB,MB,GB,TB", 1024, INT64_MAX, "8388608TB"},
      {"B,KB,MB,GB,TB", 1024, -5000, "-5000B"},
      {"B,KB,MB,GB,TB", 1024, INT64_MIN, "-9223372036854775808B"},
      {"B,KB,MB,GB,TB", 1, 1536, "1536B"},   // a divisor of 1 or less never divides
      {"B,KB,MB,GB,TB", 0, 1536, "1536B"},
      {"B,KB,MB,GB,TB", -2, 1536, "1536B"},
      {"B,KB,MB,GB,TB", 1000, 1500, "1.5KB"},
      {"B,KB,MB,GB,TB", 1.5, 4, "1.19GB"},
      {"", 1024, 1536, "1536"},
      {"KB", 1024, 1536, "1536KB"},
      {"B,,X", 1024, 1048577, "1X"},
      {"B,KB,", 1024, 1048577, "1"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(HumanSize(r.units, r.divisor, r.value), r.expected) << r.units << " " << r.divisor << " " << r.value;
}

TEST(StringUtils, HumanSizeUsesTheLocaleSeparator) {
  ScopedSeparator comma(',');
  EXPECT_EQ(HumanSize("B,KB,MB,GB,TB", 1024, 1536), "1,5KB");
  // A whole number shows no separator.
  EXPECT_EQ(HumanSize("B,KB,MB,GB,TB", 1024, 2048), "2KB");
}

// Rounding against python's decimal with ROUND_HALF_UP on the exact binary value.
TEST(StringUtils, HumanSizeMatchesPythonDecimal) {
  std::mt19937_64 rng(1024);
  std::vector<std::pair<double, int64_t>> cases;
  for (int i = 0; i < 1500; ++i) {
    // The random shift spreads the values over every magnitude.
    const int64_t value = static_cast<int64_t>(rng() >> (rng() % 63));
    cases.push_back({1024, value});
    // An odd multiple of 128 divided by 1024 is an odd number of eighths, such as .125 or .375, so
    // the small ones are exact ties at two decimals.
    cases.push_back({1024, 128 * (2 * (value % 100000) + 1)});  // odd multiples of 128 are ties in KB
    cases.push_back({1000, value});
  }
  std::string input;
  for (const auto& [divisor, value] : cases) input += std::to_string(int(divisor)) + " " + std::to_string(value) + "\n";
  // The script repeats HumanSize's loop, then rounds the exact double with ROUND_HALF_UP and
  // strips trailing zeros.
  const auto lines = Python(R"(
import sys
from decimal import Decimal, ROUND_HALF_UP
for line in sys.stdin.read().split('\n')[:-1]:
    d, v = line.split()
    d = float(d)
    f = float(int(v))
    units = ['B', 'KB', 'MB', 'GB', 'TB']
    while f > d and len(units) > 1:
        f = f / d
        units.pop(0)
    q = Decimal(f).quantize(Decimal('0.01'), rounding=ROUND_HALF_UP)
    t = format(q, 'f')
    if '.' in t:
        t = t.rstrip('0').rstrip('.')
    print(t + units[0])
)", input);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(HumanSize("B,KB,MB,GB,TB", cases[i].first, cases[i].second), lines[i])
        << cases[i].first << " " << cases[i].second;
}

// --- SubText ---

struct SubCase {
  // The fields follow the rows. `from` is 1-based and counts from the end when negative. A count
  // of 0 means to the end, and a negative count takes that many characters before `from`. The
  // flags trim, change case or fold the piece, and `remove` deletes the piece from S.
  const char* s;
  int from;
  int count;
  int flags;
  bool remove;
  const char* piece;
  const char* rest;  // S after the call
};

class SubTextTest : public ::testing::TestWithParam<SubCase> {};

TEST_P(SubTextTest, PieceAndRemoval) {
  const SubCase& c = GetParam();
  std::string s = c.s;
  // With `remove`, SubText cuts the piece out of `s` in place.
  EXPECT_EQ(SubText(s, c.from, c.count, c.flags, c.remove), c.piece);
  EXPECT_EQ(s, c.rest);
  if (!c.remove) {
    // The read-only overload must give the same piece.
    EXPECT_EQ(SubText(std::string_view(c.s), c.from, c.count, c.flags), c.piece);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SubTextTest,
    ::testing::Values(
        SubCase{"abcdef", -3, 0, 0, false, "def", "abcdef"}, SubCase{"abcdef", 2, 3, 0, false, "bcd", "abcdef"},
        SubCase{"abcdef", 5, -2, 0, false, "cd", "abcdef"}, SubCase{"abcdef", 0, 0, 0, false, "abcdef", "abcdef"},
        SubCase{"abcdef", 2, 3, 0, true, "bcd", "aef"}, SubCase{" a ", 1, 0, stTrim, false, "a", " a "},
        SubCase{"abcdef", -1, 0, 0, false, "f", "abcdef"}, SubCase{"abcdef", -10, 0, 0, false, "abcdef", "abcdef"},
        SubCase{"abcdef", -10, 2, 0, true, "ab", "cdef"}, SubCase{"abcdef", 1, 100, 0, false, "abcdef", "abcdef"},
        SubCase{"abcdef", 6, 0, 0, true, "f", "abcde"}, SubCase{"abcdef", 7, 0, 0, true, "", "abcdef"},
        SubCase{"abcdef", 8, 0, 0, true, "", "abcdef"}, SubCase{"abcdef", 10, 2, 0, true, "", "abcdef"},
        // A negative count reaching before the start keeps the part inside the text, for both.
        SubCase{"abcdef", 2, -3, 0, true, "a", "bcdef"}, SubCase{"abcdef", 3, -5, 0, true, "ab", "cdef"},
        SubCase{"abcdef", 0, -1, 0, true, "", "abcdef"}, SubCase{"abcdef", 1, -1, 0, true, "", "abcdef"},
        SubCase{"abcdef", 7, -2, 0, true, "ef", "abcd"}, SubCase{"abcdef", -1, -2, 0, false, "de", "abcdef"},
        SubCase{"abcdef", INT_MIN, INT_MIN, 0, true, "", "abcdef"},
        SubCase{"abcdef", INT_MAX, INT_MAX, 0, true, "", "abcdef"},
        SubCase{"abcdef", INT_MAX, INT_MIN, 0, true, "abcdef", ""}, SubCase{"", 1, 0, 0, true, "", ""},
        SubCase{"abc\xE7\xE3o-def", 1, 10, stUpper, false, "ABC\xC7\xC3O-DEF", "abc\xE7\xE3o-def"},
        SubCase{"ABC", 1, 0, stLower, false, "abc", "ABC"}, SubCase{"AbC", 1, 0, stUpper | stLower, false, "abc", "AbC"},
        SubCase{" \xE7\xE3o ", 1, 0, stFold | stTrim, false, "CAO", " \xE7\xE3o "},
        SubCase{" a\xE7 ", 1, 0, stLower | stFold, false, " AC ", " a\xE7 "}));

// --- WipeString ---

TEST(StringUtils, WipeStringOverwritesItsOwnStorage) {
  // The text is longer than the small-string buffer, so its storage is on the heap and survives
  // clear().
  std::string secret = "a secret longer than the small-string buffer";
  const size_t n = secret.size();
  const char* storage = secret.data();
  WipeString(secret);
  EXPECT_TRUE(secret.empty());
  // The storage must be the same block, or the check below would read memory that is no longer the
  // string's.
  ASSERT_EQ(secret.data(), storage);
  // clear() writes the terminator at the front; every other byte holds the overwrite.
  for (size_t i = 1; i < n; ++i) EXPECT_EQ(storage[i], '0') << i;
  std::string empty;
  // An empty string is accepted.
  WipeString(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace qv
