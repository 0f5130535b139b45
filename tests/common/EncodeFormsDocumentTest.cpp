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
  bool survives;
};

class DocumentTextForm : public ::testing::TestWithParam<DocumentCase> {};

// The reader ends a text run at TAB, CR, LF and "<". The qvn64 alphabet holds "<" and ">", the HTML
// form writes "<br/>" for LF and leaves "<" raw, and the JSON form leaves "<" raw, so such values do
// not come back; the codec bytes are kept exact all the same.
TEST_P(DocumentTextForm, ValueReadsBack) {
  const DocumentCase& c = GetParam();
  TXmlDoc doc("V");
  doc.SetValue(c.value, c.word);
  const std::string text = doc.XML();
  EXPECT_EQ(text, c.element + "\r\n");
  TXmlDoc back;
  back.SetXML(text);
  if (c.survives)
    EXPECT_EQ(back.Value(), c.value) << text;
  else
    EXPECT_NE(back.Value(), c.value) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Words, DocumentTextForm,
    ::testing::Values(
        DocumentCase{"qvn64_less_than", "qvn64", "0", "<V _enctype=\"qvn64\">qvn64:2/<000</V>", false},
        DocumentCase{"qvn64_plain", "qvn64", "abc", "<V _enctype=\"qvn64\">qvn64:0/HF9S</V>", true},
        DocumentCase{"html_line_feed", "html", "a\nb", "<V _enctype=\"html\">a<br/>b</V>", false},
        DocumentCase{"html_less_than", "html", "a<b", "<V _enctype=\"html\">a<b</V>", false},
        DocumentCase{"html_plain", "html", "S\xE3o", "<V _enctype=\"html\">S&atilde;o</V>", true},
        DocumentCase{"json_less_than", "json", "a<b", "<V _enctype=\"json\">a<b</V>", false},
        DocumentCase{"json_line_feed", "json", "a\nb", "<V _enctype=\"json\">a\\nb</V>", true},
        DocumentCase{"hexbin", "hexbin", "a<b\n", "<V _enctype=\"hexbin\">hexbin:/613C620A</V>", true},
        DocumentCase{"mime64", "mime64", "a<b\n", "<V _enctype=\"mime64\">mime64:/YTxiCg==</V>", true}),
    qvtest::RowName{});

}  // namespace
}  // namespace qv
