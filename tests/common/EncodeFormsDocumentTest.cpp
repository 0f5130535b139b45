// Values written in the document text form under the words of the byte-to-text forms.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitXmlDoc.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

struct DocumentCase {
  const char* label;
  const char* word;
  std::string value;
  std::string element;  // what the writer gives for the node "V"
};

class DocumentTextForm : public ::testing::TestWithParam<DocumentCase> {};

// The reader ends a text run at TAB, CR, LF and "<" and skips the blanks before it. The qvn64
// alphabet holds "<", which is written escaped; the HTML form writes "<br/>" for LF, drops CR and
// leaves "<" raw, and the JSON form leaves "<" raw, so such values are written raw behind their
// length. Values whose codec text reads back keep that text exactly.
TEST_P(DocumentTextForm, ValueReadsBack) {
  const DocumentCase& c = GetParam();
  TXmlDoc doc("V");
  doc.SetValue(c.value, c.word);
  const std::string text = doc.XML();
  EXPECT_EQ(text, c.element + "\r\n");
  TXmlDoc back;
  back.SetXML(text);
  EXPECT_EQ(back.Value(), c.value) << text;
  ASSERT_EQ(back.PropertyCount(), 1) << text;
  EXPECT_EQ(back.Properties()[0]->Name(), "_enctype");
  EXPECT_EQ(back.Properties()[0]->Value(), c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Words, DocumentTextForm,
    ::testing::Values(
        DocumentCase{"qvn64_less_than", "qvn64", "0", "<V _enctype=\"qvn64\">qvn64:2/&#x3C;000</V>"},
        DocumentCase{"qvn64_less_than_and_nul", "qvn64", std::string("0\0\0", 3),
                     "<V _enctype=\"qvn64\">qvn64:0/&#x3C;000</V>"},
        DocumentCase{"qvn64_plain", "qvn64", "abc", "<V _enctype=\"qvn64\">qvn64:0/HF9S</V>"},
        DocumentCase{"html_line_feed", "html", "a\nb", "<V _enctype=\"html\" _length=\"3\">a\nb</V>"},
        DocumentCase{"html_less_than", "html", "a<b", "<V _enctype=\"html\" _length=\"3\">a<b</V>"},
        DocumentCase{"html_carriage_return", "html", "a\rb", "<V _enctype=\"html\" _length=\"3\">a\rb</V>"},
        DocumentCase{"html_entity_text", "html", "&agrave;", "<V _enctype=\"html\" _length=\"8\">&agrave;</V>"},
        DocumentCase{"html_plain", "html", "S\xE3o", "<V _enctype=\"html\">S&atilde;o</V>"},
        DocumentCase{"json_less_than", "json", "a<b", "<V _enctype=\"json\" _length=\"3\">a<b</V>"},
        DocumentCase{"json_leading_blank", "json", " a", "<V _enctype=\"json\" _length=\"2\"> a</V>"},
        DocumentCase{"json_escape_text", "json", "\\u0041", "<V _enctype=\"json\">\\\\u0041</V>"},
        DocumentCase{"json_line_feed", "json", "a\nb", "<V _enctype=\"json\">a\\nb</V>"},
        DocumentCase{"json_tab", "json", "a\tb/", "<V _enctype=\"json\">a\\tb\\/</V>"},
        DocumentCase{"other_word_less_than", "custom", "a<b>c", "<V _enctype=\"custom\" _length=\"5\">a<b>c</V>"},
        DocumentCase{"other_word_plain", "custom", "a&b", "<V _enctype=\"custom\">a&b</V>"},
        DocumentCase{"base64_is_no_word_of_the_table", "base64", "a<b", "<V _enctype=\"base64\" _length=\"3\">a<b</V>"},
        DocumentCase{"word_in_capitals", "HTML", "a<b", "<V _enctype=\"HTML\" _length=\"3\">a<b</V>"},
        DocumentCase{"hexbin", "hexbin", "a<b\n", "<V _enctype=\"hexbin\">hexbin:/613C620A</V>"},
        DocumentCase{"mime64", "mime64", "a<b\n", "<V _enctype=\"mime64\">mime64:/YTxiCg==</V>"}),
    qvtest::RowName{});

}  // namespace
}  // namespace qv
