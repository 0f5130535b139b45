#include "engine/UnitLocalRules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <utility>

#include "common/UnitFolderUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCertificateTypes.h"
#include "crypto/UnitCmsOids.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "common/UnitEncode.h"
#include "engine/UnitLocalEncryption.h"
#include "engine/UnitLocalInfo.h"
#include "engine/UnitLocalLog.h"
#include "engine/UnitLocalTrust.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"

namespace qv {
namespace {

constexpr std::string_view kMakerKindArc = "1.3.6.1.4.1.47213.3.1.2.4.1.";
constexpr std::string_view kBindingOid = "1.3.6.1.4.1.47213.3.1.2.5.1";
constexpr std::string_view kTimelimitOid = "1.3.6.1.4.1.47213.3.1.2.5.2";
constexpr std::string_view kPublisherType = "ICPQVKestrinPublisher";
constexpr std::string_view kSha1Oid = "1.3.14.3.2.26";
constexpr size_t kDigestBytes = 20;
constexpr size_t kDigestDigits = 2 * kDigestBytes;

// Chain words of the judged signer that refuse the file: a broken or incomplete chain, a revoked or
// expired certificate, an issuer that may not issue certificates, a signer whose key may not sign, a
// certificate that breaks the rules of RFC 5280 (an extension twice, an unknown critical one, a name
// outside its issuer's constraints). Missing or unknown revocation lists do not (terminals are often
// offline).
constexpr std::string_view kRefusingWords[] = {
    "CertificateSignatureCheckFailed",     "IncompleteCertificateChain",      "CertificateRevocationConstraint",
    "CertificateRevocationPostConstraint", "CertificateExpirationConstraint", "MissingUsageCAFlag",
    "MissingUsageKeyCertSign",             "MissingUsageSigning",             "CertificateExtensionRepeated",
    "CriticalExtensionUnrecognized",       "CertificateNameConstraint",
};

void LogSkipped(std::string_view FileName, std::string_view Why) {
  std::string line = "Signed file skipped: ";
  line += FileName;
  line += " (";
  line += Why;
  line += ")";
  LogText(line, 0);
}

// ---- the shape of each kind's payload ----
// A file's kind is outside the signed bytes and the maker's signers sign plain data, so each kind's
// payload must have its own shape and no other's: a payload of one kind relabelled as another (or
// enclosed in an envelope as another) is refused.

// The names the DER reader gives the primitive encodings it types (the others stay an "ENTITY").
constexpr std::string_view kPrimitiveNames[] = {
    "BOOLEAN",    "INTEGER",       "BITSTRING",       "OCTETSTRING", "NULL",    "OID",
    "UTF8STRING", "NUMERICSTRING", "PRINTABLESTRING", "IA5STRING",   "UTCTIME", "GENTIME"};
// The string elements a command definition's reader takes as text.
constexpr std::string_view kTextNames[] = {"OCTETSTRING", "PRINTABLESTRING", "BITSTRING",
                                           "UTF8STRING",  "IA5STRING",       "NUMERICSTRING"};
constexpr uint8_t kConstructedBit = 0x20;

bool NameIn(std::string_view Name, std::span<const std::string_view> Names) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

// An element of primitive encoding: a typed primitive, or an ENTITY whose first identifier octet
// has no constructed bit. SEQUENCE, SET, CONTEXT, the numbered constructed elements and constructed
// ones kept whole as an ENTITY are not, whatever they hold.
bool IsPrimitive(const TXmlDoc& Element) {
  if (Element.NodeCount() != 0) return false;
  if (Element.Name() != "ENTITY") return NameIn(Element.Name(), kPrimitiveNames);
  std::string_view text;
  uint32_t tag = 0;
  if (!Element.FindPropView("Tag", text)) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), tag);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  while (tag > 0xFF) tag >>= 8;  // the first of the identifier octets
  return (tag & kConstructedBit) == 0;
}

bool AllPrimitive(const TXmlDoc& Element) {
  return std::all_of(Element.Nodes().begin(), Element.Nodes().end(), [](const TXmlDoc* e) { return IsPrimitive(*e); });
}

bool IsText(const TXmlDoc& Element) { return Element.NodeCount() == 0 && NameIn(Element.Name(), kTextNames); }

// An OCTETSTRING of the 20 bytes of a digest, as the DER reader gives it.
bool IsDigestOctets(const TXmlDoc& Element) {
  std::string_view binary;
  const std::string_view value = ValueOf(Element);
  return Element.Name() == "OCTETSTRING" && Element.NodeCount() == 0 && Element.FindPropView("Binary", binary) &&
         binary == "1" && value.size() == 40 && hex::IsHex(value);
}

bool IsSequence(const TXmlDoc& Element, int Count) {
  return Element.Name() == "SEQUENCE" && Element.NodeCount() == Count;
}

// SEQUENCE { OCTETSTRING host digest, SEQUENCE OF OID }.
bool EntitlementListShapeOk(const TXmlDoc& Payload) {
  if (!IsSequence(Payload, 2) || !IsDigestOctets(*Payload.Nodes()[0])) return false;
  const TXmlDoc& types = *Payload.Nodes()[1];
  return types.Name() == "SEQUENCE" && std::all_of(types.Nodes().begin(), types.Nodes().end(), [](const TXmlDoc* t) {
           return t->Name() == "OID" && t->NodeCount() == 0;
         });
}

// SEQUENCE { text code, OCTETSTRING program digest, SEQUENCE OF caller digest,
//            SEQUENCE { text path, text argument, BOOLEAN or text administrator flag } }.
bool CommandDefinitionShapeOk(const TXmlDoc& Payload) {
  if (!IsSequence(Payload, 4)) return false;
  const auto& at = Payload.Nodes();
  if (!IsText(*at[0]) || !IsDigestOctets(*at[1]) || at[2]->Name() != "SEQUENCE" || !AllPrimitive(*at[2])) return false;
  const TXmlDoc& run = *at[3];
  if (!IsSequence(run, 3)) return false;
  const TXmlDoc& admin = *run.Nodes()[2];
  return IsText(*run.Nodes()[0]) && IsText(*run.Nodes()[1]) &&
         (IsText(admin) || (admin.Name() == "BOOLEAN" && admin.NodeCount() == 0));
}

// The shape of the payload of a file loaded as Kind. A data file's payload may have any form.
bool PayloadShapeOk(std::string_view Kind, const TXmlDoc& Payload) {
  if (Kind == kTrustListType) return TrustListShapeOk(Payload);
  if (Kind == kEntitlementListType) return EntitlementListShapeOk(Payload);
  if (Kind == kCommandDefinitionType) return CommandDefinitionShapeOk(Payload);
  return true;
}

// The child of Attributes of that name, nil when missing; false when it stands more than once or
// also in a form the readers did not know (a generic "Attribute" of that OID).
bool OneAttribute(const TXmlDoc& Attributes, std::string_view Name, std::string_view Oid, const TXmlDoc*& Found) {
  Found = nullptr;
  for (const TXmlDoc* a : Attributes.Nodes()) {
    if (a->Name() == Name) {
      if (Found) return false;
      Found = a;
    } else if (a->Name() == "Attribute" && a->ValueAt("ID") == Oid) {
      return false;
    }
  }
  return true;
}

// Whether the signed ContentType names the file's kind: one of the maker's kinds always does; for a
// data file (any other kind) any type but plain data does. Plain data, or none, names no kind.
bool SignedTypeNamesKind(std::string_view SignedType, std::string_view Kind) {
  if (IsMakerKind(SignedType)) return true;
  if (IsMakerKind(Kind) || SignedType.empty() || SignedType == kCmsDataOid) return false;
  return true;
}

// The tests of step 7 on the judged signer G of the report.
bool SignerAccepts(const TXmlDoc& Doc, std::string_view Kind, std::string_view D, const TXmlDoc& G,
                   const TXmlDoc& Report, std::string& Limit) {
  if (G.ValueAt("Signature\\Status") != "OK") return false;
  // The signed message digest is made with the signer's digest algorithm, and D is a SHA-1.
  if (G.ValueAt("Signature\\Signed\\HashAlgorithm") != kSha1Oid) return false;
  const TXmlDoc* attributes = G.Lookup("SignedAttributes");
  const TXmlDoc* digest = nullptr;
  const TXmlDoc* type = nullptr;
  const TXmlDoc* signingTime = nullptr;
  // Each of these stands once with one value (the reader writes one of several values, or a digest
  // that is no OCTET STRING, as an attribute it does not know): a signer that signed two digests,
  // two types or two times vouches for none of them. Signed attributes always hold the content
  // type, and a type of no value names nothing.
  if (!attributes || !OneAttribute(*attributes, "MessageDigest", kCmsMessageDigestOid, digest) ||
      !OneAttribute(*attributes, "ContentType", kCmsContentTypeOid, type) ||
      !OneAttribute(*attributes, "SigningTime", kCmsSigningTimeOid, signingTime) || !digest || digest->Value() != D ||
      !type || type->Value().empty())
    return false;
  if (!ReportHasPinnedChain(&G, kPublisherType, Report)) return false;
  if (const TXmlDoc* exceptions = G.Lookup("Exceptions"))
    for (const TXmlDoc* word : exceptions->Nodes())
      for (std::string_view refusing : kRefusingWords)
        if (word->Name() == refusing) return false;
  // The kind is outside the signed bytes; when the signer named a kind, it is the one the file was
  // loaded as (an envelope may name its own).
  const std::string& signedType = type->Value();
  if (SignedTypeNamesKind(signedType, Kind) && signedType != Kind &&
      !(signedType == kEnvelopeType && Doc.PropValue("Encrypted") == "1"))
    return false;
  const TXmlDoc* binding = nullptr;
  const TXmlDoc* limit = nullptr;
  if (!OneAttribute(*attributes, "KestrinTerminalBinding", kBindingOid, binding)) return false;
  if (!OneAttribute(*attributes, "KestrinTimelimit", kTimelimitOid, limit)) return false;
  if (binding) {
    std::string fingerprint;
    GetTerminalFingerprint(fingerprint);
    if (binding->Value().empty() || fingerprint.empty() || binding->Value() != fingerprint) return false;
  }
  if (limit) {
    if (limit->Value().empty() || !WithinTimeLimit(limit->Value())) return false;
    Limit = limit->Value();
  }
  return true;
}

bool VerifyLoaded(TXmlDoc& Doc, std::string& Limit) {
  const std::string kind = GetContentType(Doc);
  TXmlDoc& payload = *GetPayload(Doc);
  if (!PayloadShapeOk(kind, payload)) return false;
  std::string D;
  const std::string der = payload.Asn1();
  if (!der.empty()) DigestEncoded(der, kSha1, etHex, D);
  D = NormalDigest(D);
  if (D.empty()) return false;
  if (IsAcceptedPayload(kind, D, &Limit)) return true;

  const TXmlDoc* inner = Doc.Lookup("{1}\\{0}");
  const TXmlDoc* signature = inner ? inner->FindNode("OCTETSTRING") : nullptr;
  if (!signature || signature->PropValue("Value").empty()) return false;
  TXmlDoc work;
  TXmlDoc& message = *work.New("");
  TXmlDoc& report = *work.New("");
  Asn1DerToTree(message, signature->PropValue("Value"));
  if (!CmsSignedDataReport(message, report, true, false, nullptr, nullptr)) return false;
  const TXmlDoc* signer = report.Lookup("Signers\\Signer");
  if (!signer || !SignerAccepts(Doc, kind, D, *signer, report, Limit)) {
    Limit.clear();
    return false;
  }
  AddAcceptedPayload(kind, D, Limit);
  return true;
}

// What a byte may begin, for what a trust list could name: an element that a list's entry may be, as
// ListedDigest reads one (the width of its characters: 1, 2 or 4 for the strings, 0 for an
// OCTETSTRING), the content of the envelope's type (kEnvelopeStart), or neither (kNoStart).
constexpr int8_t kNoStart = -1;
constexpr int8_t kEnvelopeStart = -2;
constexpr std::array<int8_t, 256> MakeStarts() {
  std::array<int8_t, 256> t{};
  for (auto& w : t) w = kNoStart;
  t[0x04] = 0;
  for (int id : {0x0C, 0x12, 0x13, 0x14, 0x15, 0x16, 0x19, 0x1A, 0x1B}) t[id] = 1;
  t[0x1E] = 2;
  t[0x1C] = 4;
  t[0x2B] = kEnvelopeStart;  // every content type of the maker begins with 1.3
  return t;
}
constexpr std::array<int8_t, 256> kStarts = MakeStarts();

// The content of the envelope's type: what an envelope names shows only once it is deciphered.
std::string_view EnvelopeTypeBytes() {
  static const std::string bytes = Asn1BytesOfHex(Asn1EncodeOid(kEnvelopeType));
  return bytes;
}

uint64_t KeyOfBytes(const char* Bytes) {
  uint64_t key = 0;
  std::memcpy(&key, Bytes, sizeof key);
  return key;
}

// The value of the hexadecimal digit of the character Width bytes wide at At (its last byte; the
// others zero), kNotHex for anything else.
uint8_t DigitAt(std::string_view Der, size_t At, size_t Width) {
  for (size_t z = 0; z + 1 < Width; ++z)
    if (Der[At + z] != 0) return hex::kNotHex;
  return hex::ValueOf(Der[At + Width - 1]);
}

// The key of the 40 digits of a text from At in characters Width bytes wide; false when they are not
// that.
bool KeyOfDigits(std::string_view Der, size_t At, size_t Width, uint64_t& Key) {
  if (At + kDigestDigits * Width > Der.size()) return false;
  uint8_t bytes[sizeof Key] = {};
  for (size_t i = 0; i < kDigestDigits; ++i) {
    const uint8_t v = DigitAt(Der, At + i * Width, Width);
    if (v == hex::kNotHex) return false;
    if (i < 2 * sizeof Key) bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | v);
  }
  Key = KeyOfBytes(reinterpret_cast<const char*>(bytes));
  return true;
}

// True when the digits of Digest (their values) stand in Der from At in characters Width bytes wide.
bool DigitsAt(std::string_view Der, size_t At, const uint8_t (&Digits)[kDigestDigits], size_t Width) {
  if (At + kDigestDigits * Width > Der.size()) return false;
  for (size_t i = 0; i < kDigestDigits; ++i)
    if (DigitAt(Der, At + i * Width, Width) != Digits[i]) return false;
  return true;
}

// What a list's bytes may hold of one digest: its bytes, its digits as text in characters of one, two
// or four bytes in either case, or the envelope's type (what an envelope names shows only once it is
// deciphered).
struct TDigestForms {
  std::string_view Bytes, Envelope;
  uint8_t Digits[kDigestDigits];
};

// True when one of the forms begins at At.
bool FormAt(std::string_view Der, size_t At, const TDigestForms& Forms) {
  const std::string_view rest = Der.substr(At);
  if (rest.starts_with(Forms.Bytes) || rest.starts_with(Forms.Envelope)) return true;
  if (hex::ValueOf(Der[At]) != Forms.Digits[0]) return false;
  for (size_t width : {1, 2, 4})
    if (At + 1 >= width && DigitsAt(Der, At + 1 - width, Forms.Digits, width)) return true;
  return false;
}

// True when one of the forms stands in Der. Blocks of positions are sifted first by what every form
// has in its first bytes (the first two bytes of the digest or of the envelope's type; the first
// digit's character followed by the second's, in each width), without a branch per byte, so the
// compiler tries many positions at once; only a block that passes is tried form by form.
bool HoldsForm(std::string_view Der, const TDigestForms& Forms) {
  // The character of a digit in upper and in lower case (the same for 0 to 9).
  const uint8_t a0 = hex::kDigits[Forms.Digits[0]], b0 = a0 | 0x20;
  const uint8_t a1 = hex::kDigits[Forms.Digits[1]], b1 = a1 | 0x20;
  const uint8_t r0 = static_cast<uint8_t>(Forms.Bytes[0]), r1 = static_cast<uint8_t>(Forms.Bytes[1]);
  const uint8_t e0 = static_cast<uint8_t>(Forms.Envelope[0]), e1 = static_cast<uint8_t>(Forms.Envelope[1]);
  const auto* p = reinterpret_cast<const uint8_t*>(Der.data());
  constexpr size_t kBlock = 64, kAhead = 4;  // the sieve looks at four bytes past a position
  size_t start = 0;
  for (; start + kBlock + kAhead <= Der.size(); start += kBlock) {
    uint8_t pass = 0;
    for (size_t i = start; i < start + kBlock; ++i) {
      const uint8_t c = p[i], c1 = p[i + 1], c2 = p[i + 2], c3 = p[i + 3], c4 = p[i + 4];
      const uint8_t first = (c == a0) | (c == b0);
      const uint8_t z1 = c1 == 0, z3 = (c1 | c2 | c3) == 0;
      const uint8_t second = (c1 == a1) | (c1 == b1) | (z1 & ((c2 == a1) | (c2 == b1))) | (z3 & ((c4 == a1) | (c4 == b1)));
      pass |= (first & second) | ((c == r0) & (c1 == r1)) | ((c == e0) & (c1 == e1));
    }
    if (!pass) continue;
    for (size_t at = start; at < start + kBlock; ++at)
      if (FormAt(Der, at, Forms)) return true;
  }
  for (size_t at = start; at < Der.size(); ++at)
    if (FormAt(Der, at, Forms)) return true;
  return false;
}

// Sorts in eight passes of a byte each, the lowest first: linear in the count, whatever the keys.
void SortKeys(std::vector<uint64_t>& Keys) {
  if (Keys.size() < 2) return;
  size_t counts[8][256] = {};
  for (uint64_t key : Keys)
    for (int d = 0; d < 8; ++d) ++counts[d][(key >> (8 * d)) & 0xFF];
  std::vector<uint64_t> sorted(Keys.size());
  for (int d = 0; d < 8; ++d) {
    if (counts[d][(Keys.front() >> (8 * d)) & 0xFF] == Keys.size()) continue;  // one byte for all
    size_t at = 0;
    for (size_t& count : counts[d]) at += std::exchange(count, at);
    for (uint64_t key : Keys) sorted[counts[d][(key >> (8 * d)) & 0xFF]++] = key;
    Keys.swap(sorted);
  }
}

// Where the content of an element whose identifier stands at At starts, as the DER reader takes it:
// after a long form of 1 to 15 octets, or after one octet (a short or an indefinite length, or one
// read as it stands).
size_t ContentAt(std::string_view Der, size_t At) {
  const auto length = static_cast<uint8_t>(Der[At + 1]);
  return At + 2 + (length > 0x80 && length <= 0x8F ? length & 0x0F : 0);
}

// Turns a signed file's content into its DER: binary DER stays as it is, other content is read as
// text, which is DER hex or PEM (what Asn1FileHexToDer gives, as bytes).
void ContentToDer(std::string& Content) {
  if (Content.starts_with('\x30')) return;
  Content = Asn1BytesOfHex(Asn1FileHexToDer(hex::Encode(Content)));
}

bool LoadOrFail(std::string_view FileName, std::string_view Der, std::string_view ExpectedType, TXmlDoc& Doc) {
  Doc.Clear();
  if (Asn1DerBytesToTree(Doc, Der) == 0 || Doc.Name() != "SEQUENCE") {
    LogSkipped(FileName, "not a signed file");
    return false;
  }
  const std::string type = GetContentType(Doc);
  bool result;
  if (type != kEnvelopeType) {
    result = type == ExpectedType;
  } else {
    TXmlDoc& payload = *GetPayload(Doc);
    if (payload.PropValueAt("{1}", "Value") != ExpectedType) return false;
    std::string plain = DecryptForTerminal(payload.PropValueAt("{6}", "Value"), payload.PropValueAt("{4}", "Value"));
    result = !plain.empty();
    if (result) {
      Doc.GetNode(0)->SetPropValue("Value", ExpectedType);
      Doc.SetPropValue("Encrypted", "1");
      payload.Clear();
      result = Asn1DerToTree(payload, plain) > 0;
    }
    WipeString(plain);
    if (!result) LogSkipped(FileName, "envelope not deciphered for this terminal");
  }
  if (result) Doc.SetPropValue("FileName", FileName);
  return result;
}

// Folder (normalised, not created) + the name of every ordinary file matching Mask, in the listing's
// order.
std::vector<std::string> FilePaths(std::string_view Folder, std::string_view Mask) {
  std::string folder(Folder);
  ForceFolder(folder, false);
  std::string names;
  ListFiles(folder, Mask, names, ",", 0);
  std::vector<std::string> paths;
  while (!names.empty()) paths.push_back(folder + CutToken(names, ","));
  return paths;
}

}  // namespace

std::string_view ValueOf(const TXmlDoc& Element) {
  std::string_view value;
  return Element.FindPropView("Value", value) ? value : std::string_view();
}

bool TrustListShapeOk(const TXmlDoc& Payload) { return Payload.Name() == "SEQUENCE" && AllPrimitive(Payload); }

bool IsMakerKind(std::string_view Oid) {
  return Oid.size() > kMakerKindArc.size() && Oid.starts_with(kMakerKindArc);
}

void ListFilePaths(std::string& List, std::string_view Folder, std::string_view Mask) {
  for (const std::string& path : FilePaths(Folder, Mask)) AppendItem(List, path, ",");
}

std::vector<std::string> SignedFilePaths(std::string_view Mask, std::string_view Folder) {
  return FilePaths(Folder.empty() ? kSignedFolder : Folder, Mask);
}

std::string ListSignedFiles(std::string_view Mask, std::string_view Folder) {
  std::string list;
  ListFilePaths(list, Folder.empty() ? kSignedFolder : Folder, Mask);
  return list;
}

std::string GetContentType(TXmlDoc& Doc) { return Doc.GetNode(0)->GetPropValue("Value"); }
TXmlDoc* GetPayload(TXmlDoc& Doc) { return Doc.GetNode(1)->GetNode(0)->GetNode(0); }

bool ReadSignedFile(std::string_view FileName, TSignedFileContent& Content) {
  Content = {};
  std::string bytes;
  if (!platform::ReadWholeFileWithIdentity(ExpandPathMacros(FileName), bytes, kMaxSignedFileSize, Content.Identity,
                                           Content.Settled, &Content.Error)) {
    if (Content.Error == platform::FileError::TooLarge) LogSkipped(FileName, "larger than 16 MiB");
    else if (Content.Error != platform::FileError::NotFound) LogSkipped(FileName, "cannot be read");
    return false;
  }
  try {
    ContentToDer(bytes);
    Content.Der = std::move(bytes);
  } catch (const std::exception& e) {
    LogSkipped(FileName, e.what());
    return false;
  }
  return true;
}

bool LoadSignedContent(std::string_view FileName, std::string_view Der, std::string_view ExpectedType, TXmlDoc& Doc) {
  try {
    return LoadOrFail(FileName, Der, ExpectedType, Doc);
  } catch (const std::exception& e) {
    LogSkipped(FileName, e.what());
    return false;
  }
}

bool LoadSignedFile(std::string_view FileName, std::string_view ExpectedType, TXmlDoc& Doc) {
  Doc.Clear();
  TSignedFileContent content;
  return ReadSignedFile(FileName, content) && LoadSignedContent(FileName, content.Der, ExpectedType, Doc);
}

uint64_t DigestKey(std::string_view Digest) {
  uint64_t key = 0;
  KeyOfDigits(Digest, 0, 1, key);
  return key;
}

bool MayNameDigest(std::string_view Der, std::string_view Digest) {
  std::string bytes;
  if (!hex::Decode(Digest, bytes) || bytes.size() != kDigestBytes) return true;
  TDigestForms forms{bytes, EnvelopeTypeBytes(), {}};
  for (size_t i = 0; i < kDigestDigits; ++i) forms.Digits[i] = hex::ValueOf(Digest[i]);
  return HoldsForm(Der, forms);
}

bool NameableDigestKeys(std::string_view Der, std::vector<uint64_t>& Keys) {
  Keys.clear();
  const std::string_view envelope = EnvelopeTypeBytes();
  const size_t size = Der.size();
  // A block at a time: the positions of the bytes that may begin something are gathered without a
  // branch on each byte and sorted by what they may begin; then each kind is looked at in turn.
  constexpr size_t kBlock = 4096;
  uint32_t starts[kBlock], octets[kBlock], strings[kBlock];
  for (size_t block = 0; block + 1 < size; block += kBlock) {
    const size_t end = std::min(size - 1, block + kBlock);
    size_t found = 0;
    for (size_t at = block; at < end; ++at) {
      starts[found] = static_cast<uint32_t>(at);
      found += kStarts[static_cast<uint8_t>(Der[at])] != kNoStart;
    }
    size_t nOctets = 0, nStrings = 0;
    for (size_t i = 0; i < found; ++i) {
      const uint32_t at = starts[i];
      const int kind = kStarts[static_cast<uint8_t>(Der[at])];
      octets[nOctets] = at;
      nOctets += kind == 0;
      strings[nStrings] = at;
      nStrings += kind > 0;
      if (kind == kEnvelopeStart && Der.substr(at).starts_with(envelope)) {
        Keys.clear();
        return false;
      }
    }
    for (size_t i = 0; i < nOctets; ++i) {
      const size_t content = ContentAt(Der, octets[i]);
      if (content + kDigestBytes <= size) Keys.push_back(KeyOfBytes(Der.data() + content));
    }
    for (size_t i = 0; i < nStrings; ++i) {
      const size_t width = static_cast<size_t>(kStarts[static_cast<uint8_t>(Der[strings[i]])]);
      uint64_t key = 0;
      if (KeyOfDigits(Der, ContentAt(Der, strings[i]), width, key)) Keys.push_back(key);
    }
  }
  SortKeys(Keys);
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  return true;
}

bool VerifySignedFile(TXmlDoc& Doc) {
  std::string limit;
  return VerifySignedFile(Doc, limit);
}

bool VerifySignedFile(TXmlDoc& Doc, std::string& Limit) {
  Limit.clear();
  try {
    return VerifyLoaded(Doc, Limit);
  } catch (const std::exception& e) {
    LogSkipped(Doc.PropValue("FileName"), e.what());
    Limit.clear();
    return false;
  }
}

}  // namespace qv
