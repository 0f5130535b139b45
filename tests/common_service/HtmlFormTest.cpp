// The HTML form of the service and clock builds: 14 pairs, capitals mapped too, line breaks untouched.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitEncodeForms.h"
#include "common/UnitProfile.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// The suite compiles only in a profile without the full codec set.
static_assert(!profile::kFullCodecs);

// Raw bytes and their HTML text, with a label that tags the case.
struct HtmlCase {
  const char* label;
  std::string bytes;
  std::string text;
};

class ProgramsHtmlEncode : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(ProgramsHtmlEncode, Writes) { EXPECT_EQ(EncodeHtml(GetParam().bytes), GetParam().text); }

// Each capital encodes to the same lowercase entity as its small letter, while CR and LF pass
// through.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramsHtmlEncode,
    ::testing::Values(
        HtmlCase{"sample", "A\xE7\xE3o", "A&ccedil;&atilde;o"},
        HtmlCase{"capital_a_acute", "\xC1", "&aacute;"},
        HtmlCase{"line_feed_stays", "a\r\nb", "a\r\nb"},
        HtmlCase{"table", "\xE1\xE9\xED\xF3\xFA\xE2\xEA\xEE\xF4\xFB\xE3\xF5\xF1\xE7",
                 "&aacute;&eacute;&iacute;&oacute;&uacute;&aacirc;&eacirc;&iacirc;&oacirc;&uacirc;&atilde;&otilde;"
                 "&ntilde;&ccedil;"},
        HtmlCase{"capitals", "\xC1\xC9\xCD\xD3\xDA\xC2\xCA\xCE\xD4\xDB\xC3\xD5\xD1\xC7",
                 "&aacute;&eacute;&iacute;&oacute;&uacute;&aacirc;&eacirc;&iacirc;&oacirc;&uacirc;&atilde;&otilde;"
                 "&ntilde;&ccedil;"},
        // Letters of the engine's larger table stay as they are here.
        HtmlCase{"outside_table", "\xE0\xE8\xE4\xFC\xFF\xFD", "\xE0\xE8\xE4\xFC\xFF\xFD"},
        HtmlCase{"empty", "", ""}),
    qvtest::RowName{});

class ProgramsHtmlDecode : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(ProgramsHtmlDecode, Reads) {
  // bytes starts non-empty, so the test shows that DecodeHtml replaces the output rather than
  // appending to it.
  std::string bytes = "stale";
  ASSERT_TRUE(DecodeHtml(GetParam().text, bytes));
  EXPECT_EQ(bytes, GetParam().bytes);
}

// Names match ignoring case and use this table's spellings such as &oacirc;. The usual &acirc; and
// &agrave; stay as text, and <br/> is not turned into a line break.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramsHtmlDecode,
    ::testing::Values(HtmlCase{"sample", "A\xE7\xE3o", "A&ccedil;&atilde;o"},
                      HtmlCase{"ignores_case", "\xE1\xE2", "&AACUTE;&Aacirc;"},
                      HtmlCase{"own_circumflex_spelling", "\xF4", "&oacirc;"},
                      HtmlCase{"engine_spelling_stays", "&acirc;&agrave;", "&acirc;&agrave;"},
                      HtmlCase{"no_line_break_pairs", "a<br/>\r\n", "a<br/>\r\n"},
                      HtmlCase{"empty", "", ""}),
    qvtest::RowName{});

}  // namespace
}  // namespace qv
