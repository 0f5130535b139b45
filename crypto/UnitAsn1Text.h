// Between ASN.1 element trees and the plain texts the rest of the system compares and shows.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class TXmlDoc;

// True when the dotted OID lies strictly under the dotted Arc (a "." is put after Arc unless it ends
// with one; then a byte-exact prefix test).
bool OIDIsUnder(std::string_view OID, std::string_view Arc);

// Turns the hex "Value" of every string element marked "Binary" (OCTETSTRING, PRINTABLESTRING,
// BITSTRING, UTF8STRING, IA5STRING, NUMERICSTRING) into its bytes and drops "Binary", through the whole
// tree. The tree still writes the same DER.
void Asn1TextifyStrings(TXmlDoc& Element);

// Hex of the UTF-16LE form of a Windows-1252 text: four digits a character ("A" gives 4100).
std::string TextToUtf16Hex(std::string_view Text);
// Windows-1252 text of UTF-16LE hex: 0000 units give nothing; a unit with no Windows-1252 character
// gives "?"; a tail shorter than four digits is dropped.
std::string Utf16HexToText(std::string_view Hex);

}  // namespace qv
