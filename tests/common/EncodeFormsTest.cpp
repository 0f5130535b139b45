/*
 * Table-driven gtest checks of the single-form encoders and decoders: each Form pairs a label with
 * an encode and a decode function, and EncodeTable and DecodeTable run one row each through that
 * pair. The decode rows also check the target string, which must stay as it was when decoding
 * gives no result or throws EDecodeError. RoundTrip sends random byte strings through encode and
 * then decode for each reversible form. Reference decoders that read one character at a time
 * (Base64ByTheRules, HexByTheRules) are compared with DecodeBase64, DecodeMime64, DecodeHex and
 * DecodeHexBin on random, mostly valid texts, and base64 line breaking is checked for every length
 * up to 200.
 */
#include "common/UnitEncodeForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "common/UnitEncodeError.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using Encoder = std::string (*)(std::string_view);
using Decoder = bool (*)(std::string_view, std::string&);

// Bundles a form's label, used for round-trip test names and failure messages, with its encoder
// and decoder; case rows hold it by value.
struct Form {
  const char* name;
  Encoder encode;
  Decoder decode;
};

// The forms the tables below test; every row takes one of these rather than naming functions
// directly.
const Form kHexBin{"hexbin", EncodeHexBin, DecodeHexBin};
const Form kHex{"hex", EncodeHex, DecodeHex};
const Form kHexLoose{"hexloose", EncodeHexLoose, DecodeHexLoose};
const Form kHexBin2{"hexbin2", EncodeHexBin2, DecodeHexBin2};
const Form kBase64{"base64", EncodeBase64, DecodeBase64};
const Form kMime64{"mime64", EncodeMime64, DecodeMime64};
const Form kQvn64{"qvn64", EncodeQvn64, DecodeQvn64};
const Form kHtml{"html", EncodeHtml, DecodeHtml};
const Form kJson{"json", EncodeJson, DecodeJson};

// Builds the long runs of the base64 line-length rows, e.g. 57 zero bytes, which are exactly one
// 76-character line.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---- encoding ----

struct EncodeCase {
  const char* label;
  Form form;
  // Raw input; rows holding NUL build it with an explicit length, because a plain literal would
  // stop at the first zero.
  std::string bytes;
  std::string text;
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

// The encoder output must match the row exactly, including prefixes and line breaks.
TEST_P(EncodeTable, Writes) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(c.form.encode(c.bytes), c.text);
}

// Base64 lines hold 19 groups, i.e. 76 characters, then "\r\n": 57 bytes fill one line, 56 end it
// with "=", 55 with "==", and 58 spill one byte into "AA==" on the next line. Mime64 writes no
// breaks, and its empty text is the bare prefix, while hexbin, hexbin2 and qvn64 give "". Hexbin2
// writes quote, "#", NUL, tab, CR and LF as "#" plus two hex digits and leaves 0x01 and 0xFF raw.
// Html changes only the listed accented letters and "\r\n"; json escapes only backslash, quote,
// slash, tab, LF and CR.
INSTANTIATE_TEST_SUITE_P(
    Forms, EncodeTable,
    ::testing::Values(
        EncodeCase{"hexbin", kHexBin, std::string("\x00\xAB", 2), "hexbin:/00AB"},
        EncodeCase{"hexbin_empty", kHexBin, "", ""},
        EncodeCase{"hex", kHex, std::string("\x00\xAB", 2), "00AB"},
        EncodeCase{"hex_all_nibbles", kHex, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", "0123456789ABCDEF"},
        EncodeCase{"hex_empty", kHex, "", ""},
        EncodeCase{"hexloose", kHexLoose, "\xfe", "FE"},
        EncodeCase{"hexbin2_sample", kHexBin2, "say \"hi\"#1\n", "hexbin2:/say #22hi#22#231#0A"},
        EncodeCase{"hexbin2_controls", kHexBin2, std::string("\x00\t\r\x01\xFF", 5), "hexbin2:/#00#09#0D\x01\xFF"},
        EncodeCase{"hexbin2_empty", kHexBin2, "", ""},
        EncodeCase{"base64_three", kBase64, "abc", "YWJj"},
        EncodeCase{"base64_two", kBase64, "ab", "YWI="},
        EncodeCase{"base64_one", kBase64, "a", "YQ=="},
        EncodeCase{"base64_empty", kBase64, "", ""},
        EncodeCase{"base64_57", kBase64, Repeat('\0', 57), Repeat('A', 76) + "\r\n"},
        EncodeCase{"base64_56", kBase64, Repeat('\0', 56), Repeat('A', 75) + "=\r\n"},
        EncodeCase{"base64_55", kBase64, Repeat('\0', 55), Repeat('A', 74) + "==\r\n"},
        EncodeCase{"base64_58", kBase64, Repeat('\0', 58), Repeat('A', 76) + "\r\nAA=="},
        EncodeCase{"base64_114", kBase64, Repeat('\0', 114), Repeat('A', 76) + "\r\n" + Repeat('A', 76) + "\r\n"},
        EncodeCase{"mime64_one", kMime64, "a", "mime64:/YQ=="},
        EncodeCase{"mime64_empty", kMime64, "", "mime64:/"},
        EncodeCase{"mime64_no_breaks", kMime64, Repeat('\0', 57), "mime64:/" + Repeat('A', 76)},
        EncodeCase{"qvn64_three", kQvn64, "abc", "qvn64:0/HF9S"},
        EncodeCase{"qvn64_two", kQvn64, "ab", "qvn64:1/HF80"},
        EncodeCase{"qvn64_one", kQvn64, "a", "qvn64:2/H@00"},
        EncodeCase{"qvn64_top", kQvn64, "\xFF\xFF\xFF", "qvn64:0/oooo"},
        EncodeCase{"qvn64_empty", kQvn64, "", ""},
        EncodeCase{"html_sample", kHtml, "S\xE3o Paulo\r\n", "S&atilde;o Paulo<br/>"},
        EncodeCase{"html_table", kHtml,
                   "\xE0\xE8\xEC\xF2\xF9\xE1\xE9\xED\xF3\xFA\xFD\xE2\xEA\xEE\xF4\xFB\xE3\xF5\xF1\xE4\xEB\xEF\xF6\xFC"
                   "\xFF\xE7",
                   "&agrave;&egrave;&igrave;&ograve;&ugrave;&aacute;&eacute;&iacute;&oacute;&uacute;&yacute;"
                   "&acirc;&ecirc;&icirc;&ocirc;&ucirc;&atilde;&otilde;&ntilde;&auml;&euml;&iuml;&ouml;&uuml;"
                   "&yuml;&ccedil;"},
        EncodeCase{"html_rest_stays", kHtml, "&<>\xC9\xC7\t", "&<>\xC9\xC7\t"},
        EncodeCase{"html_empty", kHtml, "", ""},
        EncodeCase{"json_sample", kJson, "a/b\t", "a\\/b\\t"},
        EncodeCase{"json_quote", kJson, "\"", "\\\""},
        EncodeCase{"json_all", kJson, "\\\"/\t\n\r", "\\\\\\\"\\/\\t\\n\\r"},
        EncodeCase{"json_path", kJson, "C:\\Users\\x", "C:\\\\Users\\\\x"},
        EncodeCase{"json_others_stay", kJson, std::string("\x01\x00\xE9<", 4), std::string("\x01\x00\xE9<", 4)}),
    qvtest::RowName{});

// ---- decoding ----

enum class Outcome { Bytes, NoResult, Error };

// One decoding row: input text, expected kind of outcome, and the expected bytes, which are used
// only when the outcome is Bytes.
struct DecodeCase {
  const char* label;
  Form form;
  std::string text;
  Outcome outcome;
  std::string bytes;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Reads) {
  const DecodeCase& c = GetParam();
  // Sentinel that shows whether decode touched the target. Bytes rows prove that it is replaced,
  // and the other two outcomes prove that it is kept.
  const std::string untouched = "untouched";
  std::string bytes = untouched;
  switch (c.outcome) {
    case Outcome::Bytes:
      EXPECT_TRUE(c.form.decode(c.text, bytes));
      EXPECT_EQ(bytes, c.bytes);
      break;
    // A false return must leave the target as it was, so callers can fall back to their previous
    // value.
    case Outcome::NoResult:
      EXPECT_FALSE(c.form.decode(c.text, bytes));
      EXPECT_EQ(bytes, untouched);
      break;
    // Throwing must also leave the target unchanged, so decoders may write to it only after the
    // whole text has been read.
    case Outcome::Error:
      EXPECT_THROW(c.form.decode(c.text, bytes), EDecodeError);
      EXPECT_EQ(bytes, untouched);
      break;
  }
}

using O = Outcome;

INSTANTIATE_TEST_SUITE_P(
    Forms, DecodeTable,
    ::testing::Values(
        DecodeCase{"hexbin", kHexBin, "hexbin:/4142", O::Bytes, "AB"},
        DecodeCase{"hexbin_odd_last_ignored", kHexBin, "hexbin:/414", O::Bytes, "A"},
        DecodeCase{"hexbin_one_digit", kHexBin, "hexbin:/4", O::Bytes, ""},
        DecodeCase{"hexbin_prefix_only", kHexBin, "hexbin:/", O::NoResult, ""},
        DecodeCase{"hexbin_bare", kHexBin, "4142", O::NoResult, ""},
        DecodeCase{"hexbin_prefix_case", kHexBin, "HEXBIN:/4142", O::NoResult, ""},
        DecodeCase{"hex", kHex, "4142", O::Bytes, "AB"},
        DecodeCase{"hex_empty", kHex, "", O::Bytes, ""},
        DecodeCase{"hex_lower_case", kHex, "00ab", O::Bytes, std::string("\x00\xAB", 2)},
        DecodeCase{"hex_non_digits_read_zero", kHex, "zz4g", O::Bytes, std::string("\x00\x40", 2)},
        DecodeCase{"hex_high_bytes", kHex, "\xFF\x80", O::Bytes, std::string("\x00", 1)},
        DecodeCase{"hexloose_sample", kHexLoose, "0a-1B zz", O::Bytes, "\x0A\x1B"},
        DecodeCase{"hexloose_empty", kHexLoose, "", O::Bytes, ""},
        DecodeCase{"hexloose_odd", kHexLoose, "4 1 4", O::Bytes, "A"},
        DecodeCase{"hexbin2_sample", kHexBin2, "hexbin2:/say #22hi#22#231#0A", O::Bytes, "say \"hi\"#1\n"},
        DecodeCase{"hexbin2_nul", kHexBin2, "hexbin2:/#00x", O::Bytes, std::string("\x00x", 2)},
        DecodeCase{"hexbin2_raw_controls", kHexBin2, "hexbin2:/a\tb", O::Bytes, "a\tb"},
        DecodeCase{"hexbin2_cut_escape_one", kHexBin2, "hexbin2:/ab#4", O::Bytes, "ab#4"},
        DecodeCase{"hexbin2_cut_escape_none", kHexBin2, "hexbin2:/#", O::Bytes, "#"},
        DecodeCase{"hexbin2_prefix_only", kHexBin2, "hexbin2:/", O::NoResult, ""},
        DecodeCase{"hexbin2_other_prefix", kHexBin2, "hexbin:/41", O::NoResult, ""},
        DecodeCase{"base64_skips_blanks", kBase64, "YW Jj\r\n", O::Bytes, "abc"},
        DecodeCase{"base64_partial_dropped", kBase64, "YWJ", O::Bytes, ""},
        DecodeCase{"base64_two", kBase64, "YWI=", O::Bytes, "ab"},
        DecodeCase{"base64_one", kBase64, "YQ==", O::Bytes, "a"},
        DecodeCase{"base64_pad_after_break", kBase64, "YQ=\r\n=\r\n", O::Bytes, "a"},
        DecodeCase{"base64_pad_in_dropped_group", kBase64, "YWJjZA=", O::Bytes, "abc"},
        DecodeCase{"base64_pad_in_dropped_group_two", kBase64, "YWJjZ==", O::Bytes, "abc"},
        DecodeCase{"base64_empty", kBase64, "", O::Bytes, ""},
        DecodeCase{"base64_only_junk", kBase64, "!!\r\n**", O::Bytes, ""},
        DecodeCase{"base64_only_pads", kBase64, "====", O::Bytes, std::string("\x00", 1)},
        DecodeCase{"base64_rfc_foobar", kBase64, "Zm9vYmFy", O::Bytes, "foobar"},
        DecodeCase{"base64_rfc_fooba", kBase64, "Zm9vYmE=", O::Bytes, "fooba"},
        DecodeCase{"base64_rfc_foob", kBase64, "Zm9vYg==", O::Bytes, "foob"},
        DecodeCase{"mime64", kMime64, "mime64:/YQ==", O::Bytes, "a"},
        DecodeCase{"mime64_prefix_only", kMime64, "mime64:/", O::NoResult, ""},
        DecodeCase{"mime64_bare", kMime64, "YQ==", O::NoResult, ""},
        DecodeCase{"mime64_junk_rest", kMime64, "mime64:/!", O::Bytes, ""},
        DecodeCase{"qvn64_three", kQvn64, "qvn64:0/HF9S", O::Bytes, "abc"},
        DecodeCase{"qvn64_two", kQvn64, "qvn64:1/HF80", O::Bytes, "ab"},
        DecodeCase{"qvn64_one", kQvn64, "qvn64:2/H@00", O::Bytes, "a"},
        DecodeCase{"qvn64_pad_three_is_zero", kQvn64, "qvn64:3/HF9S", O::Bytes, "abc"},
        DecodeCase{"qvn64_short_for_pad", kQvn64, "qvn64:2/AB", O::Bytes, ""},
        DecodeCase{"qvn64_short_for_pad_one", kQvn64, "qvn64:1/A", O::Bytes, ""},
        DecodeCase{"qvn64_last_group_short", kQvn64, "qvn64:0/HF9SHF", O::Bytes, "abc"},
        DecodeCase{"qvn64_no_slash", kQvn64, "qvn64:0HF9S", O::Bytes, std::string("\x01\x85\x89", 3)},
        DecodeCase{"qvn64_pad_digit_alone", kQvn64, "qvn64:0", O::Bytes, ""},
        DecodeCase{"qvn64_no_data", kQvn64, "qvn64:0/", O::NoResult, ""},
        DecodeCase{"qvn64_prefix_only", kQvn64, "qvn64:", O::NoResult, ""},
        DecodeCase{"qvn64_other_text", kQvn64, "hexbin:/41", O::NoResult, ""},
        DecodeCase{"qvn64_pad_not_digit", kQvn64, "qvn64:x/HF9S", O::Error, ""},
        DecodeCase{"qvn64_pad_slash", kQvn64, "qvn64:/HF9S", O::Error, ""},
        DecodeCase{"qvn64_pad_four", kQvn64, "qvn64:4/HF9S", O::Error, ""},
        DecodeCase{"qvn64_pad_nine", kQvn64, "qvn64:9/AB", O::Error, ""},
        DecodeCase{"qvn64_outside_alphabet_wraps", kQvn64, "qvn64:0/\xFF\xFF\xFF\xFF", O::Bytes, "\x3C\xF3\xCF"},
        DecodeCase{"html_sample", kHtml, "S&atilde;o Paulo<br/>", O::Bytes, "S\xE3o Paulo\n"},
        DecodeCase{"html_ignores_case", kHtml, "&Eacute;&EACUTE;<BR/>", O::Bytes, "\xE9\xE9\n"},
        DecodeCase{"html_cr_stays", kHtml, "a\r\nb", O::Bytes, "a\r\nb"},
        DecodeCase{"html_unknown_entity_stays", kHtml, "&amp;&eacute&Acirc;", O::Bytes, "&amp;&eacute\xE2"},
        DecodeCase{"html_cut_entity", kHtml, "x&aacut", O::Bytes, "x&aacut"},
        DecodeCase{"html_not_reversible", kHtml, "&eacute;", O::Bytes, "\xE9"},
        DecodeCase{"html_empty", kHtml, "", O::Bytes, ""},
        DecodeCase{"json_sample", kJson, "a\\/b\\t", O::Bytes, "a/b\t"},
        DecodeCase{"json_quote", kJson, "\\\"", O::Bytes, "\""},
        DecodeCase{"json_letter_case", kJson, "\\N\\T\\R", O::Bytes, "\n\t\r"},
        DecodeCase{"json_unicode", kJson, "\\u0041\\u00e9", O::Bytes, "A\xE9"},
        DecodeCase{"json_unicode_vanishes", kJson, "\\u0000x\\uZZZZ", O::Bytes, "x"},
        DecodeCase{"json_unicode_upper_u", kJson, "\\U0042", O::Bytes, "B"},
        DecodeCase{"json_unicode_low_byte", kJson, "\\u20AC", O::Bytes, "\xAC"},
        DecodeCase{"json_unicode_short", kJson, "\\u41", O::Bytes, "A"},
        DecodeCase{"json_unicode_bare", kJson, "\\u", O::Bytes, ""},
        DecodeCase{"json_path_users", kJson, "C:\\\\Users\\\\x", O::Bytes, "C:\\Users\\x"},
        DecodeCase{"json_path_temp", kJson, "C:\\\\Temp\\\\a", O::Bytes, "C:\\Temp\\a"},
        DecodeCase{"json_path_new", kJson, "C:\\\\new", O::Bytes, "C:\\new"},
        DecodeCase{"json_backslash_n", kJson, "\\\\n", O::Bytes, "\\n"},
        DecodeCase{"json_backslash_u", kJson, "\\\\u0041", O::Bytes, "\\u0041"},
        DecodeCase{"json_other_escape_stays", kJson, "\\q\\b", O::Bytes, "\\q\\b"},
        DecodeCase{"json_trailing_backslash", kJson, "ab\\", O::Bytes, "ab\\"},
        DecodeCase{"json_empty", kJson, "", O::Bytes, ""}),
    qvtest::RowName{});

// The input holds NUL and 0xFF, hence the explicit length 14; every character that is not a hex
// digit is dropped, and lower-case digits come out upper case.
TEST(EncodeForms, FilterHexDigitsKeepsDigitsInUpperCase) {
  std::string text("0a-1B zz\xFF\x00G9f\x00", 14);
  FilterHexDigits(text);
  EXPECT_EQ(text, "0A1B9F");
}

// Decoding replaces the target's content instead of appending to it.
TEST(EncodeForms, DecoderReplacesTargetContent) {
  std::string bytes = "previous content";
  ASSERT_TRUE(DecodeHexBin("hexbin:/41", bytes));
  EXPECT_EQ(bytes, "A");
}

// ---- round trips ----

struct RoundTripCase {
  // The form under test; its label names the instantiated test.
  Form form;
  bool emptyHasNoText;  // the empty input encodes to a text that does not decode back
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The first 200 rounds use every length from 0 to 199, which covers every remainder mod 3 and the
// 57-byte base64 line boundary. Later rounds take random lengths below 3000.
TEST_P(RoundTrip, RandomBytesComeBack) {
  const RoundTripCase& c = GetParam();
  // A fixed seed makes any failing length reproducible.
  std::mt19937 rng(20240607);
  for (int round = 0; round < 2000; ++round) {
    const size_t n = round < 200 ? static_cast<size_t>(round) : rng() % 3000;
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const std::string text = c.form.encode(bytes);
    // "stale" proves that a successful decode overwrites the target.
    std::string back = "stale";
    const bool decoded = c.form.decode(text, back);
    // For these forms the empty input encodes to "" or to the bare prefix, and each decodes to no
    // result rather than to empty bytes.
    if (n == 0 && c.emptyHasNoText) {
      EXPECT_FALSE(decoded) << c.form.name;
      continue;
    }
    // ASSERT stops at the first bad length so that one fault doesn't flood the log.
    ASSERT_TRUE(decoded) << c.form.name << " length " << n;
    ASSERT_EQ(back, bytes) << c.form.name << " length " << n;
  }
}

// Html has no row: "\r\n" encodes to "<br/>", which decodes back as "\n" alone.
INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip,
                         ::testing::Values(RoundTripCase{kHex, false}, RoundTripCase{kHexBin, true},
                                           RoundTripCase{kHexLoose, false}, RoundTripCase{kHexBin2, true},
                                           RoundTripCase{kBase64, false}, RoundTripCase{kMime64, true},
                                           RoundTripCase{kQvn64, true}, RoundTripCase{kJson, false}),
                         [](const auto& info) { return std::string(info.param.form.name); });

// ---- the decoders' block loops beside the rules read one character at a time ----

// Base64 as the rules read it: every character of the alphabet or "=" (as 0) joins the group, any
// other is skipped; each group of four gives three bytes, a last shorter group goes; when the text
// ends on a whole group, each "=" among its last two characters taken drops a byte.
std::string Base64ByTheRules(std::string_view text) {
  // The standard base64 alphabet; its index of a character is that character's 6-bit value.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t acc = 0;
  int have = 0, pads = 0;
  for (char c : text) {
    const size_t v = alphabet.find(c);
    if (v == std::string::npos && c != '=') continue;
    // "=" enters as 0, so a padded whole group still yields three bytes, and the trim below
    // removes the extra ones.
    acc = acc << 6 | (c == '=' ? 0 : static_cast<uint32_t>(v));
    // Counts the run of "=" most recently taken: any alphabet character resets it, while skipped
    // characters leave it alone. For example, in "YQ=\r\n=\r\n" the characters taken are Y, Q, "="
    // and "=", so pads is 2.
    pads = c == '=' ? pads + 1 : 0;
    if (++have == 4) {
      bytes += static_cast<char>(acc >> 16);
      bytes += static_cast<char>(acc >> 8);
      bytes += static_cast<char>(acc);
      acc = 0;
      have = 0;
    }
  }
  // Trims only when the text ends on a whole group, and by at most two bytes. Example: "YQ=="
  // gives 3 bytes minus 2, i.e. "a", and "====" gives 3 minus 2, i.e. one zero byte. A shorter
  // final group was never emitted.
  if (have == 0) bytes.resize(bytes.size() - static_cast<size_t>(std::min(pads, 2)));
  return bytes;
}

// Hexadecimal: pairs, a last odd character ignored, either case read, any other character as 0.
std::string HexByTheRules(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  std::string bytes;
  // The loop bound i + 1 < size drops an odd last character: "414" gives only 0x41.
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes += static_cast<char>(digit(text[i]) << 4 | digit(text[i + 1]));
  return bytes;
}

// Texts mostly of the form's own characters, long runs of them (across the blocks the decoders take
// at once) broken by what they skip or read otherwise: pads, line breaks, blanks, other bytes.
std::string MostlyOf(std::mt19937& rng, std::string_view own, std::string_view other, size_t maxLength) {
  // The length is random below maxLength, so zero-length texts occur too.
  std::string text(rng() % maxLength, '\0');
  // The rate is chosen per text, from 1 in 1 to 1 in 64: some texts are all other characters, and
  // some have long clean runs.
  const uint32_t otherRate = 1 + rng() % 64;
  for (char& c : text)
    c = rng() % otherRate == 0 ? (rng() % 4 == 0 ? static_cast<char>(rng()) : other[rng() % other.size()])
                               : own[rng() % own.size()];
  return text;
}

TEST(EncodeForms, Base64AndHexDecodersReadAsTheRulesOneCharacterAtATime) {
  std::mt19937 rng(391);
  const std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string_view hexDigits = "0123456789ABCDEFabcdef";
  for (int round = 0; round < 10000; ++round) {
    // Every tenth round uses texts up to 700 characters, to cover decoders that take many
    // characters at a time.
    const size_t maxLength = round % 10 == 0 ? 700 : 130;
    // The list is given an explicit length of 8 so that its NUL is included.
    const std::string b64 = MostlyOf(rng, base64, std::string_view("=\r\n =-!\0", 8), maxLength);
    std::string bytes = "stale";
    // The same target string is reused across all four decodes, so each must overwrite what the
    // previous one left.
    ASSERT_TRUE(DecodeBase64(b64, bytes));
    ASSERT_EQ(bytes, Base64ByTheRules(b64)) << testing::PrintToString(b64);
    // The appended "A" keeps the text after the prefix non-empty, since "mime64:/" alone is no
    // result. The rules reference sees the same characters.
    ASSERT_TRUE(DecodeMime64("mime64:/" + b64 + "A", bytes));
    ASSERT_EQ(bytes, Base64ByTheRules(b64 + "A")) << testing::PrintToString(b64);

    const std::string hex = MostlyOf(rng, hexDigits, std::string_view("gG \r\n\0", 6), maxLength);
    ASSERT_TRUE(DecodeHex(hex, bytes));
    ASSERT_EQ(bytes, HexByTheRules(hex)) << testing::PrintToString(hex);
    // The trailing "0" plays the same part for hexbin, whose empty rest is no result.
    ASSERT_TRUE(DecodeHexBin("hexbin:/" + hex + "0", bytes));
    ASSERT_EQ(bytes, HexByTheRules(hex + "0")) << testing::PrintToString(hex);
  }
}

// A base64 text of n bytes has ceil(n / 3) groups of four characters and one "\r\n" after every 19
// groups, including when the text ends on that line. The g-th break therefore starts at 78g - 2;
// for n = 57 that gives a length of 78 and a break at 76.
TEST(EncodeForms, Base64LineBreaksFollowEveryNineteenthGroup) {
  for (size_t n = 0; n <= 200; ++n) {
    const std::string text = EncodeBase64(std::string(n, 'x'));
    const size_t groups = (n + 2) / 3;
    ASSERT_EQ(text.size(), 4 * groups + 2 * (groups / 19)) << n;
    for (size_t g = 1; g <= groups / 19; ++g) {
      const size_t at = g * 78 - 2;
      ASSERT_EQ(text.substr(at, 2), "\r\n") << n;
    }
    // Texts shorter than 19 groups contain no CR at all.
    ASSERT_EQ(text.find('\r') == std::string::npos, groups < 19) << n;
  }
}

}  // namespace
}  // namespace qv
