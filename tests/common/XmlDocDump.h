// A readable one-line picture of a document tree for test expectations:
//   name=value[attr=value;attr=value](child,child)
#pragma once

#include <string>

#include "common/UnitParser.h"
#include "common/UnitXmlDoc.h"

namespace qvtest {

inline std::string Dump(qv::TXmlDoc& Node) {
  std::string out = Node.Name();
  if (!Node.Value().empty()) out += "=" + Node.Value();
  if (Node.PropertyCount() > 0) {
    out += "[";
    bool first = true;
    for (qv::TXmlDoc* a : Node.Properties()) {
      if (!first) out += ";";
      first = false;
      out += a->Name() + "=" + a->Value();
    }
    out += "]";
  }
  if (Node.NodeCount() > 0) {
    out += "(";
    for (int i = 0; i < Node.NodeCount(); ++i) {
      if (i) out += ",";
      out += Dump(*Node.Nodes()[static_cast<size_t>(i)]);
    }
    out += ")";
  }
  return out;
}

// Reads Text into Node as SetXML does, but moving the string cursor one call at a time through its
// base, where the reader's own loops over a text in memory do not run.
inline void ReadMovingTheCursor(std::string_view Text, qv::TXmlDoc& Node) {
  qv::TStringParser parser;
  parser.SetReadOnlyData(Text);
  qv::TGenericParser& generic = parser;
  try {
    Node.ReadNode(generic, false);
  } catch (const qv::EParseError&) {
    // What was read before the error stays, as with SetXML.
  }
}

}  // namespace qvtest
