// A readable one-line picture of a document tree for test expectations:
//   name=value[attr=value;attr=value](child,child)
#pragma once

#include <string>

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

}  // namespace qvtest
