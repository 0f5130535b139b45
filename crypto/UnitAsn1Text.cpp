/*
 * Converts between ASN.1 element trees or hex and plain text. It turns hex string values into raw
 * bytes in place, tests whether one dotted OID lies under another, and maps Windows-1252 text to
 * and from UTF-16LE hex through the platform's character tables. The functions share no state.
 */
#include "crypto/UnitAsn1Text.h"

#include <cstdint>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1Hex.h"
#include "platform/PlatformLocale.h"

namespace qv {
namespace {

uint16_t UnitOfChar(uint8_t C) { return platform::AnsiCharToUnicode(C); }

// The Windows-1252 byte of a unit above 00FF, or none.
bool CharOfWideUnit(uint16_t Unit, char& C) {
  uint8_t byte = 0;
  if (!platform::UnicodeToAnsiChar(Unit, byte)) return false;
  C = static_cast<char>(byte);
  return true;
}

constexpr std::string_view kStringNames[] = {"OCTETSTRING", "PRINTABLESTRING", "BITSTRING",
                                             "UTF8STRING",  "IA5STRING",       "NUMERICSTRING"};

bool IsStringName(std::string_view Name) {
  for (std::string_view s : kStringNames)
    if (Name == s) return true;
  return false;
}

}  // namespace

void Asn1TextifyStrings(TXmlDoc& Element) {
  // Walked with a list of pending elements, so hand-built trees of any depth are safe.
  std::vector<TXmlDoc*> pending{&Element};
  while (!pending.empty()) {
    TXmlDoc& node = *pending.back();
    pending.pop_back();
    if (IsStringName(node.Name())) {
      const TXmlDoc* binary = node.FindProperty("Binary");
      if (binary && binary->AsBool()) {
        node.DeleteProperty("Binary");
        const TXmlDoc* value = node.FindProperty("Value");
        // A missing Value becomes an empty one. Hex is read two digits a byte, so Value 4142
        // becomes the bytes "AB".
        node.SetPropValue("Value", value ? asn1hex::BytesOf(value->Value()) : std::string());
      }
      // The members of a string element are not walked.
      continue;
    }
    // Children are pushed in reverse, so they come off the list in document order.
    for (int i = node.NodeCount() - 1; i >= 0; --i) pending.push_back(node.Nodes()[i]);
  }
}

bool OIDIsUnder(std::string_view OID, std::string_view Arc) {
  std::string prefix(Arc);
  // For example, "1.2.3" is under "1.2", while "1.20.3" and "1.2" itself are not, because the
  // tested prefix is "1.2.".
  if (!prefix.ends_with('.')) prefix += '.';
  return OID.starts_with(prefix);
}

std::string TextToUtf16Hex(std::string_view Text) {
  std::string out;
  // Four hex digits for each input character.
  out.reserve(4 * Text.size());
  for (char c : Text) {
    const uint16_t unit = UnitOfChar(static_cast<uint8_t>(c));
    // Low byte first, as UTF-16LE requires.
    asn1hex::AppendByte(out, static_cast<uint8_t>(unit & 0xFF));
    asn1hex::AppendByte(out, static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

std::string Utf16HexToText(std::string_view Hex) {
  std::string out;
  for (size_t i = 0; i + 4 <= Hex.size(); i += 4) {
    const uint8_t low = asn1hex::ByteOf(Hex[i], Hex[i + 1]);
    const uint8_t high = asn1hex::ByteOf(Hex[i + 2], Hex[i + 3]);
    // A unit whose high byte is zero is taken as its low byte directly, without the platform
    // table.
    if (high == 0) {
      if (low) out += static_cast<char>(low);
      continue;
    }
    char c;
    // Units above 00FF go back through the platform's reverse table.
    out += CharOfWideUnit(static_cast<uint16_t>(high << 8 | low), c) ? c : '?';
  }
  return out;
}

}  // namespace qv
