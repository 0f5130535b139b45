/*
 * Checks the single-byte case tables, case-insensitive equality and ordering, and conversions
 * between the code page and UTF-8 against fixed rows and against Python's cp1252 and UTF-8 codecs,
 * run in a python3 child through RunShell. Each script prints numbers or hex lines that the test
 * parses back in the same order, so these tests need python3 on the path. The decimal separator is
 * a process setting that the test puts back after changing it.
 */
#include "platform/PlatformLocale.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

// The three tables computed from python's cp1252 codec: each byte is decoded, its str.upper() or
// str.lower() kept only when it encodes back to a single byte; undefined bytes map to themselves.
std::vector<int> PythonTable(const char* method) {
  // The method name is spliced between two raw strings as a Python attribute name; the script
  // prints 256 integers separated by spaces.
  const std::string script = std::string(R"(
out = []
for b in range(256):
    try:
        c = bytes([b]).decode('cp1252')
        e = getattr(c, ')") + method + R"(')().encode('cp1252')
        out.append(e[0] if len(e) == 1 else b)
    except UnicodeError:
        out.append(b)
print(' '.join(map(str, out)))
)";
  const qvtest::CommandResult r = qvtest::RunShell("python3 -c " + qvtest::ShellQuote(script));
  // A failed run is reported but its table still returned; ExpectTable's size check then stops the
  // comparison.
  EXPECT_EQ(r.exitCode, 0) << "python3 failed";
  std::vector<int> table;
  std::istringstream in(r.output);
  for (int v; in >> v;) table.push_back(v);
  return table;
}

void ExpectTable(const uint8_t* ours, const std::vector<int>& oracle, const char* name) {
  ASSERT_EQ(oracle.size(), 256u) << name;
  for (int b = 0; b < 256; ++b) EXPECT_EQ(ours[b], oracle[b]) << name << " of byte " << b;
}

TEST(Locale, TablesMatchPythonCp1252) {
  const std::vector<int> upper = PythonTable("upper");
  const std::vector<int> lower = PythonTable("lower");
  ExpectTable(UpperCaseTable(), upper, "upper");
  ExpectTable(LowerCaseTable(), lower, "lower");
  // FoldTable must equal the upper-case table, so folding goes to upper case.
  ExpectTable(FoldTable(), upper, "fold");
}

TEST(Locale, UndefinedBytesAndUncasedLettersMapToThemselves) {
  // Each byte here is either one of the code page's undefined bytes or a letter with no case
  // partner in one byte; all three mappings leave it alone.
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xDF, 0xB5, 0x83, 0xAA, 0xBA, 0xD7, 0xF7}) {
    EXPECT_EQ(UpperChar(static_cast<uint8_t>(b)), b) << b;
    EXPECT_EQ(LowerChar(static_cast<uint8_t>(b)), b) << b;
    EXPECT_EQ(FoldChar(static_cast<uint8_t>(b)), b) << b;
  }
}

TEST(Locale, LowerIsTheInverseOfUpperOnLetters) {
  for (int b = 0; b < 256; ++b) {
    const uint8_t u = UpperChar(static_cast<uint8_t>(b));
    // Only bytes that upper-casing changes are checked: lowering their upper case must give them
    // back, so the two tables pair letters one to one.
    if (u != b) {
      EXPECT_EQ(LowerChar(u), b) << b;
    }
  }
}

TEST(Locale, EqualTextIgnoreCase) {
  struct Row {
    std::string_view a, b;
    bool equal;
  };
  // The NUL rows use string_view with an explicit length, so the zero byte is compared like any
  // other and a trailing one makes the lengths differ.
  const Row rows[] = {
      {"", "", true},
      {"abc", "ABC", true},
      {"A\xE7\xE3o", "a\xC7\xC3O", true},
      {"\xFF", "\x9F", true},  // ÿ and Ÿ
      {"\x9A\x9C\x9E", "\x8A\x8C\x8E", true},
      {"\xE9", "e", false},     // accents count
      {"\xDF", "ss", false},    // no expansions
      {"ab", "abc", false},
      {"[", "{", false},
      {"@", "`", false},
      {std::string_view("a\0", 2), std::string_view("A\0", 2), true},
      {std::string_view("a\0", 2), "a", false},
  };
  for (const Row& r : rows) EXPECT_EQ(EqualTextIgnoreCase(r.a, r.b), r.equal) << r.a << " / " << r.b;
}

TEST(Locale, CompareTextIgnoreCase) {
  EXPECT_EQ(CompareTextIgnoreCase("abc", "ABC"), 0);
  EXPECT_LT(CompareTextIgnoreCase("a", "B"), 0);
  EXPECT_GT(CompareTextIgnoreCase("b", "A"), 0);
  // A shorter text that is a prefix of the other sorts first.
  EXPECT_LT(CompareTextIgnoreCase("ab", "ABC"), 0);
  EXPECT_GT(CompareTextIgnoreCase("abc", "AB"), 0);
  EXPECT_EQ(CompareTextIgnoreCase("", ""), 0);
  EXPECT_LT(CompareTextIgnoreCase("", "a"), 0);
  EXPECT_GT(CompareTextIgnoreCase("\xE9", "z"), 0);  // bytes compare unsigned
  EXPECT_GT(CompareTextIgnoreCase("\x80", "\x7F"), 0);
}

// Ordering agrees with equality and is antisymmetric over random texts.
TEST(Locale, CompareAgreesWithEqual) {
  std::mt19937 rng(17);
  // The fixed seed repeats the same 2000 pairs; the alphabet holds several case pairs and a
  // non-letter, and texts run from zero to three characters, so pairs equal but for case come up
  // often.
  const char alphabet[] = {'a', 'A', 'b', '\xE9', '\xC9', '\xFF', '\x9F', '_'};
  for (int round = 0; round < 2000; ++round) {
    std::string a, b;
    for (int i = rng() % 4; i > 0; --i) a += alphabet[rng() % 8];
    for (int i = rng() % 4; i > 0; --i) b += alphabet[rng() % 8];
    const int ab = CompareTextIgnoreCase(a, b), ba = CompareTextIgnoreCase(b, a);
    EXPECT_EQ(ab == 0, EqualTextIgnoreCase(a, b)) << a << " / " << b;
    // (x > 0) - (x < 0) turns any result into -1, 0 or 1, so the signs of the two orders must be
    // opposite whatever magnitudes the function returns.
    EXPECT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0))) << a << " / " << b;
  }
}

// Python's cp1252 codec is the oracle for the code page; the five bytes it leaves undefined map to
// the control character of the same number.
TEST(Locale, CodePageAgreesWithPython) {
  const std::string script = R"(
out = []
for b in range(256):
    try:
        out.append(ord(bytes([b]).decode('cp1252')))
    except UnicodeError:
        out.append(b)
print(' '.join(map(str, out)))
)";
  const qvtest::CommandResult r = qvtest::RunShell("python3 -c " + qvtest::ShellQuote(script));
  ASSERT_EQ(r.exitCode, 0);
  std::istringstream in(r.output);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    int expected = -1;
    in >> expected;
    // Each byte must give the code point Python gives and come back from it as the same byte, so
    // the mapping is one to one over all 256 bytes.
    EXPECT_EQ(AnsiCharToUnicode(static_cast<uint8_t>(b)), expected);
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToAnsiChar(static_cast<uint32_t>(expected), back));
    EXPECT_EQ(back, b);
  }
  uint8_t none = 0;
  EXPECT_FALSE(UnicodeToAnsiChar(0x0100, none));
  EXPECT_FALSE(UnicodeToAnsiChar(0x1F600, none));
}

TEST(Locale, TextsToAndFromUtf8) {
  EXPECT_EQ(AnsiToUtf8("a\x80\xE9\x81"), "a\xE2\x82\xAC\xC3\xA9\xC2\x81");
  EXPECT_EQ(Utf8ToAnsi("a\xE2\x82\xAC\xC3\xA9\xC2\x81"), "a\x80\xE9\x81");
  // No byte for the character, a broken sequence, a sequence cut short.
  EXPECT_EQ(Utf8ToAnsi("\xC4\x80x"), "?x");
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80"), "?");
  EXPECT_EQ(Utf8ToAnsi("\xC3x"), "?x");
  // Two bytes of a three-byte sequence, cut short, give two marks.
  EXPECT_EQ(Utf8ToAnsi("\xE2\x82"), "??");
  EXPECT_EQ(Utf8ToAnsi("\xFF"), "?");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // All 256 bytes survive a trip to UTF-8 and back.
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

// Every byte that starts no well-formed sequence is one "?": no other spelling of an ASCII
// character (an overlong "/" or NUL) gets through as that character.
TEST(Locale, MalformedUtf8GivesOneQuestionMarkPerByte) {
  const struct {
    const char* name;
    const char* utf8;
    const char* ansi;
  } rows[] = {
      {"overlong slash in two", "\xC0\xAF", "??"},
      {"overlong slash in three", "\xE0\x80\xAF", "???"},
      {"overlong slash in four", "\xF0\x80\x80\xAF", "????"},
      {"overlong backslash", "\xC1\x9C", "??"},
      {"overlong NUL", "\xC0\x80", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"no such lead", "\xF5\x80\x80\x80", "????"},
      {"lone continuation", "a\x80z", "a?z"},
      {"cut short at the end", "a\xF0\x9F\x98", "a???"},
      {"last character of the planes", "\xF4\x8F\xBF\xBF", "?"},
      {"euro", "\xE2\x82\xAC", "\x80"},
      {"undefined byte's character", "\xC2\x9D", "\x9D"},
  };
  // Only malformed input costs one mark per byte: a well-formed character with no byte, like the
  // four-byte one in the rows, gives a single "?".
  for (const auto& r : rows) EXPECT_EQ(Utf8ToAnsi(r.utf8), r.ansi) << r.name;
}

// Python's UTF-8 decoder and cp1252 codec are the oracle: each byte its decoder refuses is one "?",
// each character cp1252 cannot encode is "?", and the five undefined bytes' characters are those
// bytes.
TEST(Locale, Utf8ToAnsiAgreesWithPython) {
  // The pieces mix ASCII separators, whole sequences, lone lead and continuation bytes and
  // sequences cut short, so joined at random they make both well-formed and broken text.
  const std::vector<std::string> pieces = {"a", "/", "\\", "\x80", "\xBF", "\xC0", "\xC2", "\xC3\xA9", "\xDF",
                                           "\xE0", "\xE2\x82\xAC", "\xED", "\xEF\xBF\xBD", "\xF0\x9F", "\xF4",
                                           "\xF5", "\xFF", "\xC2\x81", "\xE6\xB5\x8B", "\xE2\x80"};
  std::mt19937 random(20250611);
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (size_t n = random() % 8; n > 0; --n) text += pieces[random() % pieces.size()];
    texts.push_back(text);
    std::string hex;
    // Each text goes as one line of hex, "-" standing for the empty text so no line is lost; the
    // script answers with one line per text in the same order.
    for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    input += (hex.empty() ? "-" : hex) + "\n";
  }
  // The registered error handler replaces just the first refused byte with U+FFFD and resumes
  // after it; cp1252 cannot encode U+FFFD, so each refused byte becomes one "?".
  const std::string script = R"(
import codecs, sys
codecs.register_error('bytewise', lambda e: ('\ufffd', e.start + 1))
undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D}
def ansi(ch):
    try:
        return ch.encode('cp1252')
    except UnicodeError:
        return bytes([ord(ch)]) if ord(ch) in undefined else b'?'
for line in sys.stdin.read().split():
    text = b'' if line == '-' else bytes.fromhex(line)
    print(b''.join(ansi(c) for c in text.decode('utf-8', 'bytewise')).hex() or '-')
)";
  const qvtest::CommandResult r = qvtest::RunShell("python3 -c " + qvtest::ShellQuote(script), input);
  ASSERT_EQ(r.exitCode, 0);
  std::istringstream lines(r.output);
  for (const std::string& text : texts) {
    std::string hex;
    ASSERT_TRUE(std::getline(lines, hex));
    std::string expected;
    // The hex answer is turned back into bytes two digits at a time; "-" stands for an empty
    // result.
    for (size_t k = 0; hex != "-" && k + 1 < hex.size(); k += 2)
      expected += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    EXPECT_EQ(Utf8ToAnsi(text), expected) << qvtest::ShellQuote(text);
  }
}

TEST(Locale, DecimalSeparatorIsAProcessSetting) {
  EXPECT_EQ(DecimalSeparator(), '.');
  SetDecimalSeparator(',');
  EXPECT_EQ(DecimalSeparator(), ',');
  // The separator is set back to '.' because the setting outlives the test.
  SetDecimalSeparator('.');
  EXPECT_EQ(DecimalSeparator(), '.');
}

}  // namespace
}  // namespace qv::platform
