/*
 * Parses the compact template notation into a TXmlDoc tree by recursive descent over a shrinking
 * view of the text. Element reads one element in a fixed order: a name or "#n" include, then an
 * optional attribute list, member list and text. Take consumes each of these only when its opening
 * sign comes next, and members recurse with Depth + 1. Asn1ReadNotation also requires the whole
 * text to be consumed, so "SEQUENCE[NULL]x" fails after reading the element.
 */
#include "crypto/UnitAsn1Notation.h"

#include <string>

#include "common/UnitXmlDoc.h"

namespace qv {
namespace {

class TNotationReader {
public:
  TNotationReader(std::string_view Text, TAsn1NotationInclude Include) : Rest_(Text), Include_(Include) {}

  // Reads one element into Root when given, else into a new child of Parent (made with its name,
  // which costs less than naming it afterwards).
  bool Element(TXmlDoc* Root, TXmlDoc* Parent, int Depth) {
    // Nesting of member lists past 256 levels fails the whole read rather than recursing further.
    if (Depth > kMaxDepth) return false;
    TXmlDoc* node = Root;
    if (Take('#')) {
      int id = 0;
      // At most six digits are read, so the id cannot overflow int. A "#" with no digits, or a
      // reader given no Include, fails.
      if (!Number(id) || !Include_) return false;
      if (!node) node = Parent->New("");
      if (!Include_(id, *node)) return false;
    } else {
      // Token never fails on an unquoted name. A name may be empty and runs to the next of these
      // signs or to the end of the text.
      if (!Token("([{,]}", name_)) return false;
      if (node)
        node->SetName(name_);
      else
        node = Parent->New(name_);
    }
    TXmlDoc& Node = *node;
    if (Take('(')) {
      do {
        std::string name, value;
        // Each attribute is name=value, and a value stops at "," or ")" unless quoted. For
        // example, "OID(Value=1.2.3)" sets Value to 1.2.3.
        if (!Token("=,)", name) || !Take('=') || !Token(",)", value)) return false;
        Node.SetPropValue(name, value);
      } while (Take(','));
      if (!Take(')')) return false;
    }
    if (Take('[')) {
      do
        if (!Element(nullptr, &Node, Depth + 1)) return false;
      while (Take(','));
      if (!Take(']')) return false;
    }
    if (Take('{')) {
      std::string text;
      if (!Token("}", text) || !Take('}')) return false;
      Node.SetValue(text);
    }
    return true;
  }

  bool AtEnd() const { return Rest_.empty(); }

private:
  static constexpr int kMaxDepth = 256;

  bool Take(char C) {
    if (Rest_.empty() || Rest_.front() != C) return false;
    Rest_.remove_prefix(1);
    return true;
  }

  // Text up to the first of Stops, or a quoted text.
  bool Token(std::string_view Stops, std::string& Out) {
    if (Take('"')) {
      // A quoted text has no escapes: it ends at the next double quote, and a missing closing
      // quote fails.
      const size_t end = Rest_.find('"');
      if (end == std::string_view::npos) return false;
      Out.assign(Rest_.substr(0, end));
      Rest_.remove_prefix(end + 1);
      return true;
    }
    // When no stop sign follows, npos makes the token the whole rest of the text.
    const size_t end = Rest_.find_first_of(Stops);
    Out.assign(Rest_.substr(0, end));
    Rest_.remove_prefix(Out.size());
    return true;
  }

  bool Number(int& N) {
    size_t digits = 0;
    N = 0;
    while (digits < Rest_.size() && digits < 6 && Rest_[digits] >= '0' && Rest_[digits] <= '9')
      N = N * 10 + (Rest_[digits++] - '0');
    Rest_.remove_prefix(digits);
    return digits > 0;
  }

  std::string_view Rest_;
  TAsn1NotationInclude Include_;
  std::string name_;
};

}  // namespace

bool Asn1ReadNotation(std::string_view Text, TXmlDoc& Target, TAsn1NotationInclude Include) {
  TNotationReader reader(Text, Include);
  return reader.Element(&Target, nullptr, 0) && reader.AtEnd();
}

}  // namespace qv
