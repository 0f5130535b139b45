#include "crypto/UnitAsn1Text.h"

#include <cstdint>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "platform/PlatformHex.h"

namespace qv {
namespace {

// Windows-1252 bytes 80 to 9F as UTF-16; the five bytes the code page leaves undefined map to the
// control character of the same number, as the system's conversion does.
constexpr uint16_t kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint16_t UnitOfChar(uint8_t C) { return C >= 0x80 && C < 0xA0 ? kHighControls[C - 0x80] : C; }

// The Windows-1252 byte of a unit above 00FF, or none.
bool CharOfWideUnit(uint16_t Unit, char& C) {
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == Unit) {
      C = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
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
        node.SetPropValue("Value", value ? Asn1BytesOfHex(value->Value()) : std::string());
      }
      continue;
    }
    for (int i = node.NodeCount() - 1; i >= 0; --i) pending.push_back(node.Nodes()[i]);
  }
}

bool OIDIsUnder(std::string_view OID, std::string_view Arc) {
  std::string prefix(Arc);
  if (!prefix.ends_with('.')) prefix += '.';
  return OID.starts_with(prefix);
}

std::string TextToUtf16Hex(std::string_view Text) {
  std::string out;
  out.reserve(4 * Text.size());
  for (char c : Text) {
    const uint16_t unit = UnitOfChar(static_cast<uint8_t>(c));
    hex::AppendByte(out, static_cast<uint8_t>(unit & 0xFF));
    hex::AppendByte(out, static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

std::string Utf16HexToText(std::string_view Hex) {
  const std::string bytes = Asn1BytesOfHex(Hex.substr(0, Hex.size() / 4 * 4));
  std::string out;
  for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
    const auto low = static_cast<uint8_t>(bytes[i]);
    const auto high = static_cast<uint8_t>(bytes[i + 1]);
    if (high == 0) {
      if (low) out += static_cast<char>(low);
      continue;
    }
    char c;
    out += CharOfWideUnit(static_cast<uint16_t>(high << 8 | low), c) ? c : '?';
  }
  return out;
}

}  // namespace qv
