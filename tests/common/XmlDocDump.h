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

// Where the cursor stops when it moves from From while (or until) the character is in Set.
inline size_t CursorStop(std::string_view Text, size_t From, const qv::TTokenSet& Set, bool Until) {
  qv::TStringParser p;
  p.SetReadOnlyData(Text);
  p.SetRawPos(From);
  if (Until)
    p.MoveUntil(Set);
  else
    p.MoveWhile(Set);
  return p.RawPos();
}

// The reader's scans from From stop where the cursor's moves over their sets stop, and say whether
// they passed an "&".
inline bool ScansStopAsTheCursor(std::string_view Text, size_t From) {
  namespace scan = qv::textform::scan;
  using namespace qv::textform;
  const char* t = Text.data();
  const size_t end = Text.size();
  const auto passedAmp = [&](size_t to) { return Text.substr(From, to - From).find('&') != std::string_view::npos; };
  bool entity = false;
  size_t to = scan::RunEnd(t, From, end, entity);
  if (to != CursorStop(Text, From, kRunEnd, true) || entity != passedAmp(to)) return false;
  entity = false;
  to = scan::NameEnd(t, From, end, entity);
  if (to != CursorStop(Text, From, kNameChars, false) || entity != passedAmp(to)) return false;
  for (const char quote : {'"', '\''}) {
    entity = false;
    to = scan::QuotedEnd(t, From, end, quote, entity);
    if (to != CursorStop(Text, From, qv::TTokenSet(std::string_view(&quote, 1)), true) || entity != passedAmp(to))
      return false;
  }
  return scan::Until(t, From, end, '>') == CursorStop(Text, From, kGreater, true) &&
         scan::Until(t, From, end, '<') == CursorStop(Text, From, kLess, true) &&
         scan::BlanksEnd(t, From, end) == CursorStop(Text, From, kBlanks, false);
}

}  // namespace qvtest
