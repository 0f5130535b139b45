// ASN.1 element trees and DER. DER travels between units as upper-case hex text; a tree is one
// TXmlDoc node per TLV, named by its type ("SEQUENCE", "INTEGER", ...), its value in attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv {

class TXmlDoc;

// Constructed elements nested deeper than this are kept whole as an "ENTITY" (tag and content hex),
// so hostile input cannot recurse without bound and the bytes still write back unchanged.
inline constexpr int kAsn1MaxDepth = 64;

// Reads the first element of Der into Target (its name and attributes; its members become new
// children) and returns how many elements were read, 0 when Der has fewer than four hex digits
// (Target then untouched). Never fails otherwise.
int Asn1DerToTree(TXmlDoc& Target, std::string_view Der);

// The same for DER given as bytes: what Asn1DerToTree gives for their hex.
int Asn1DerBytesToTree(TXmlDoc& Target, std::string_view Der);

// Elements the reader could not give back as they came (a length in another form than DER's, an
// end-of-contents or bytes left inside a definite length, a cut-short element) carry "Inexact" = 1;
// elements whose value it cannot type are kept as "ENTITY" with their bytes. Bytes after the first
// element are not read; Asn1DerToTree counts them in the root's "Trailing" attribute.
// True when Tree or an element below it carries "Inexact": its DER is not what was read.
bool Asn1HoldsInexact(const TXmlDoc& Tree);

// True when Tree, read from DER, is DER throughout: no element carries "Inexact", and none is kept
// whole under a universal identifier that DER gives no such element (a BOOLEAN other than 00 or FF,
// an INTEGER not in its shortest form, a NULL with content, an OID that is none, identifier 00, a
// universal type other than SEQUENCE and SET in constructed form).
bool Asn1ReadsAsDer(const TXmlDoc& Tree);

// Reads one element from the front of Input into Target and advances Input past it.
int Asn1ParseElement(TXmlDoc& Target, std::string_view& Input);

// Der := the DER hex of Tree. False, with Der untouched, when an element cannot be encoded: an unknown
// name, a "BINARY" with children, hex that is not hex, a tag above 255, an INTEGER that is no number,
// a time that is no stamp, an empty element of identifier 00 (an end-of-contents), a failed
// "SIGNEDDATA". Tree is never changed.
bool Asn1TreeToDer(const TXmlDoc& Tree, std::string& Der);

// How Asn1TreeToDerWith writes. UpperCase: the hex the tree holds is written in upper case, as
// though the whole result were upper-cased. Capacity: the expected length of the result, so a
// large one is written into one buffer. Slot: an element of the tree whose "Value" and "Binary" are
// taken as SlotValue and SlotBinary instead of its own (a large content is then never copied into
// the tree); SlotValue must outlive the call.
struct TAsn1WriteOptions {
  bool UpperCase = false;
  size_t Capacity = 0;
  const TXmlDoc* Slot = nullptr;
  std::string_view SlotValue;
  bool SlotBinary = false;
};
bool Asn1TreeToDerWith(const TXmlDoc& Tree, const TAsn1WriteOptions& Options, std::string& Der);

// The same for a tree read from DER when every hash of it must be over the bytes that came: false,
// with Der untouched, when an element carries "Inexact" (the writer would give other bytes).
bool Asn1TreeToReceivedDer(const TXmlDoc& Tree, std::string& Der);

// The builder of "SIGNEDDATA" elements: gets a working copy of the element (it may write defaults
// back) and gives the DER hex of the SignedData. Installed by the CMS unit; without one the writer
// fails on the element.
using TAsn1SignedDataBuilder = bool (*)(TXmlDoc& Request, std::string& Der);
void InstallAsn1SignedDataBuilder(TAsn1SignedDataBuilder Builder);

// Points the document tree's Asn1 and ChildrenAsn1 accessors at this reader and writer.
void InstallAsn1Accessors();

// INTEGER content hex: the shortest big-endian two's complement of V.
std::string Asn1EncodeInteger(int64_t V);
// Length octets hex: one byte below 128, else 80 + the count of the minimal big-endian bytes.
std::string Asn1EncodeLength(uint64_t N);
// One OID subidentifier hex: base 128, most significant group first, bit 80 on all but the last.
std::string Asn1EncodeArc(uint64_t N);
// OID content hex of a dotted text; arcs of any size; missing or non-numeric arcs read as 0.
std::string Asn1EncodeOid(std::string_view Dotted);
// Dotted text of OID content given as hex, or as bytes.
std::string Asn1DecodeOid(std::string_view ContentHex);
std::string Asn1DecodeOidBytes(std::string_view Content);
// Reads one subidentifier of Bytes at Position (advanced past it) and gives it in decimal. An arc
// whose last byte still has bit 80 set ends at the end of Bytes.
std::string Asn1ReadArc(std::string_view Bytes, size_t& Position);

// Adds to Target one child per set bit of BitString (DER hex of a BIT STRING), named by the entry of
// Names for that bit (bit 0 is the first byte's most significant bit). Always true.
bool Asn1BitsToNames(std::string_view BitString, TXmlDoc& Target, std::span<const std::string_view> Names);

// The bytes of hex text read as the DER reader reads it: a digit that is not hex reads as 0, an odd
// last digit is dropped.
std::string Asn1BytesOfHex(std::string_view Hex);

// The hex of the first PEM block's body.
std::string PemToHex(std::string_view Text);
// Text := PemToHex(Text) unless Text begins with "30" (DER hex already).
void PemToDerHex(std::string& Text);
// The DER hex of a file's content given as hex (what the file routines load): binary DER as it is,
// else the content read as text, which is DER hex already or PEM.
std::string Asn1FileHexToDer(std::string Hex);
// Hex := the DER of the file at Path, given as binary DER, DER hex text or PEM. False when the file
// cannot be read.
bool Asn1LoadFile(std::string_view Path, std::string& Hex);

}  // namespace qv
