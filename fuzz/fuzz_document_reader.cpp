// The document text reader on any input: no crash, no leak, bounded time; its own loops over a text
// in memory read as the cursor's moves do through the cursor's base, its scans stop where the
// cursor's moves stop, and its decoding of entities is the xml form's. When no value is under the
// word "none", writing and reading reach a fixed point after one more round (the first round may
// still drop children that hold nothing the writer writes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitListUtils.h"
#include "common/UnitXmlDoc.h"
#include "tests/common/XmlDocDump.h"

namespace {

// Every value reads back as written but one whose word is "none": the writer drops that word and
// writes the value raw, which the reader then takes as xml.
bool RoundTrips(qv::TXmlDoc& root) {
  std::vector<qv::TXmlDoc*> pending{&root};
  while (!pending.empty()) {
    qv::TXmlDoc* node = pending.back();
    pending.pop_back();
    for (qv::TXmlDoc* a : node->Properties())
      if (qv::EqualText(a->Name(), "_enctype") && a->Value() == "none") return false;
    pending.insert(pending.end(), node->Nodes().begin(), node->Nodes().end());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  qv::TXmlDoc doc;
  doc.SetXML(text);
  const std::string written = doc.XML();
  {
    qv::TXmlDoc moved;
    qvtest::ReadMovingTheCursor(text, moved);
    if (moved.XML() != written) std::abort();
  }
  // Each scan from a few places, and the decoding of entities, as the cursor and the xml form do.
  for (size_t from = 0; from <= text.size(); from += 1 + from / 4)
    if (!qvtest::ScansStopAsTheCursor(text, from)) std::abort();
  {
    std::string expected, decoded = "stale";
    if (!qv::XmlDecodeTo(text, expected) || text.find('&') == std::string_view::npos) expected = text;
    qv::textform::DecodeXmlTo(text, decoded);
    if (decoded != expected) std::abort();
  }
  if (RoundTrips(doc)) {
    qv::TXmlDoc again;
    again.SetXML(written);
    const std::string second = again.XML();
    qv::TXmlDoc third;
    third.SetXML(second);
    if (third.XML() != second) std::abort();
  }

  qv::TXmlDoc holder("holder");
  holder.SetChildrenXML(text);
  (void)holder.ChildrenXML();

  auto copy = doc.Duplicate();
  copy->SortNodes(true, "-a.id");
  (void)copy->FindNode("x", true);
  (void)copy->FindNodeByProp("id", "1", true);
  return 0;
}
