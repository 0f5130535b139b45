#include "engine/UnitLocalRules.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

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

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the digits of Digest stand in Der from Start in either case, each as the last byte of a
// character Width bytes wide whose other bytes are zero.
bool DigitsAt(std::string_view Der, size_t Start, std::string_view Digest, size_t Width) {
  if (Start + Digest.size() * Width > Der.size()) return false;
  for (size_t i = 0; i < Digest.size(); ++i) {
    const size_t at = Start + i * Width;
    for (size_t z = 0; z + 1 < Width; ++z)
      if (Der[at + z] != 0) return false;
    if (LowerAscii(Der[at + Width - 1]) != LowerAscii(Digest[i])) return false;
  }
  return true;
}

// True when the digits of Digest stand in Der as the text of a character string of one, two or four
// bytes a character. One pass: each byte that could be the first digit is tried in every width.
bool HoldsDigits(std::string_view Der, std::string_view Digest) {
  const char first = LowerAscii(Digest[0]);
  for (size_t at = 0; at < Der.size(); ++at) {
    if (LowerAscii(Der[at]) != first) continue;
    for (size_t width : {1, 2, 4})
      if (at + 1 >= width && DigitsAt(Der, at + 1 - width, Digest, width)) return true;
  }
  return false;
}

// False when the DER cannot name the digest (hex): neither its bytes nor its digits in any case and
// in any width of character stand in it, and it is no envelope.
bool MayName(std::string_view DerHex, std::string_view Digest) {
  std::string der, bytes;
  if (!hex::Decode(DerHex, der) || !hex::Decode(Digest, bytes)) return true;
  std::string envelope;
  hex::Decode(Asn1EncodeOid(kEnvelopeType), envelope);
  if (der.find(envelope) != std::string::npos || der.find(bytes) != std::string::npos) return true;
  return HoldsDigits(der, Digest);
}

bool LoadOrFail(std::string_view FileName, std::string_view ExpectedType, TXmlDoc& Doc, std::string_view Naming) {
  Doc.Clear();
  const std::string path = ExpandPathMacros(FileName);
  std::string bytes;
  platform::FileError error = platform::FileError::None;
  if (!platform::ReadWholeFile(path, bytes, kMaxSignedFileSize, &error)) {
    if (error == platform::FileError::TooLarge) LogSkipped(FileName, "larger than 16 MiB");
    else if (error != platform::FileError::NotFound) LogSkipped(FileName, "cannot be read");
    return false;
  }
  const std::string der = Asn1FileHexToDer(hex::Encode(bytes));
  WipeString(bytes);
  if (!Naming.empty() && !MayName(der, Naming)) return false;
  if (Asn1DerToTree(Doc, der) == 0 || Doc.Name() != "SEQUENCE") {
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

bool LoadSignedFile(std::string_view FileName, std::string_view ExpectedType, TXmlDoc& Doc) {
  return LoadSignedFile(FileName, ExpectedType, Doc, {});
}

bool LoadSignedFile(std::string_view FileName, std::string_view ExpectedType, TXmlDoc& Doc, std::string_view Naming) {
  try {
    return LoadOrFail(FileName, ExpectedType, Doc, NormalDigest(Naming));
  } catch (const std::exception& e) {
    LogSkipped(FileName, e.what());
    return false;
  }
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
