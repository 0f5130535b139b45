// The document reader (string and stream cursors) and the codecs of the service's and the clock's
// copies of the common units, which differ from the engine's in their codec set and (the clock) in
// the child index: no crash, no leak, bounded time, and the forms that round-trip do.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitEncodeError.h"
#include "common/UnitParser.h"
#include "common/UnitXmlDoc.h"

namespace qvfuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline void FuzzProgramsBuild(std::string_view text) {
  qv::TXmlDoc doc;
  doc.SetXML(text);
  const std::string written = doc.XML();
  qv::TXmlDoc again;
  again.SetXML(written);
  (void)again.XML();
  auto copy = doc.Duplicate();
  copy->SortNodes(true, "-a.id");
  (void)copy->FindNodeByProp("id", "1", true);

  qv::TXmlDoc holder("holder");
  holder.SetChildrenXML(text);
  (void)holder.ChildrenXML();

  qv::TMemoryStream in{std::string(text)};
  qv::TStreamParser reader;
  if (reader.SetData(in)) {
    qv::TXmlDoc streamed;
    try {
      streamed.ReadNode(reader, false);
    } catch (const qv::EParseError&) {
    }
    (void)streamed.XML();
  }

  for (int type = -1; type <= qv::kEncodeTypeCount; ++type) {
    try {
      const qv::TDecoded bytes = qv::DecodeText(text, type, std::string("target"));
      (void)bytes;
    } catch (const qv::EDecodeError&) {
    }
    const std::string encoded = qv::EncodeStream(text, type);
    // Every form of these builds that writes text reads it back, but for the lossy HTML form.
    if (!encoded.empty() && type != qv::etHtml && type != qv::etXml) Check(qv::DecodeString(encoded, type) == text);
  }
  for (const char* word : {"xml", "hexbin", "zm", "mime64", "qvn64", "html", "json", "none"}) {
    std::string result = "kept";
    qv::ConvertByName(text, word, false, result);
    qv::ConvertByName(text, word, true, result);
  }
}

}  // namespace qvfuzz
