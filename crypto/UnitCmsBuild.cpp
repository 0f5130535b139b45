#include "crypto/UnitCmsBuild.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitListUtils.h"
#include "common/UnitParser.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Templates.h"
#include "crypto/UnitAsn1Text.h"
#include "crypto/UnitCAPICOM.h"
#include "crypto/UnitCmsOids.h"
#include "crypto/UnitHexBlocks.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitX509.h"
#include "platform/PlatformHex.h"

namespace qv {

const int BuilderHashTypes[kBuilderHashKindCount] = {kMd4, kMd5, kSha1};

namespace {

constexpr std::string_view kRsaEncryptionOid = "1.2.840.113549.1.1.1";
constexpr std::string_view kDocumentNameOid = "1.3.6.1.4.1.311.88.2.1";
constexpr std::string_view kDocumentDescriptionOid = "1.3.6.1.4.1.311.88.2.2";
constexpr std::string_view kCustomAttributePrefix = "ATTRIBUTE.";
constexpr int kSha1Kind = 2;
// Room in the message's hex for everything but the content and the certificates.
constexpr size_t kMessageOverhead = 4096;

int HashKindOf(std::string_view Hash) {
  for (int kind = 0; kind < kSha1Kind; ++kind)
    if (Hash == DigestOids[BuilderHashTypes[kind]]) return kind;
  return kSha1Kind;
}

bool IsTrue(const TXmlDoc& Request, std::string_view Name) { return TXmlDoc::TextAsBool(Request.PropValue(Name)); }

// Overwrites the attribute's text in place (same length, same storage), so no copy of a secret is
// left behind in freed memory.
void MaskAttribute(TXmlDoc& Node, std::string_view Name, char Filler) {
  if (TXmlDoc* attr = Node.FindProperty(Name)) attr->SetValue(std::string(attr->Value().size(), Filler));
}

// Sets an attribute without a passing copy: none of a secret is left in freed memory, and a large
// content is copied once.
void SetAttribute(TXmlDoc& Node, std::string_view Name, std::string_view Value) {
  Node.GetProperty(Name)->SetValue(Value);
}

TXmlDoc& Add(TXmlDoc& Parent, std::string_view Name, std::string_view Value = {}) {
  TXmlDoc& node = *Parent.New(Name);
  if (!Value.empty()) node.SetPropValue("Value", Value);
  return node;
}

TXmlDoc& AddOctets(TXmlDoc& Parent, std::string_view Hex) {
  TXmlDoc& node = Add(Parent, "OCTETSTRING");
  node.SetPropValue("Binary", "1");
  node.SetPropValue("Value", Hex);
  return node;
}

void AddAlgorithm(TXmlDoc& Parent, std::string_view Oid) {
  TXmlDoc& sequence = Add(Parent, "SEQUENCE");
  Add(sequence, "OID", Oid);
  Add(sequence, "NULL");
}

// A signed attribute: SEQUENCE { OID type, SET { value } }; the value is added to the returned SET.
TXmlDoc& AddAttribute(TXmlDoc& SignedAttrs, std::string_view Type) {
  TXmlDoc& attribute = Add(SignedAttrs, "SEQUENCE");
  Add(attribute, "OID", Type);
  return Add(attribute, "SET");
}

// One finished DER element, read back exactly: a caller's attribute value must not make a structure
// that no reader can take apart.
bool IsOneDerElement(std::string_view Hex) {
  if (!hex::IsHex(Hex)) return false;
  TXmlDoc tree;
  return Asn1DerToTree(tree, Hex) > 0 && !tree.FindProperty("Trailing") && !Asn1HoldsInexact(tree);
}

// The signer's certificate read from its DER hex. Its issuer and serial number are taken by position,
// which holds for the version 3 shape only; a version 1 certificate (no explicit version) would
// name another element as issuer or serial.
bool ReadSignerCertificate(std::string_view Hex, TXmlDoc& Tree) {
  return hex::IsHex(Hex) && Asn1DerToTree(Tree, Hex) > 0 && !Tree.FindProperty("Trailing") && !Asn1HoldsInexact(Tree) &&
         Asn1MatchesAny(Tree, {kTemplateCertificate});
}

// The state of one build; the digests are wiped when it goes.
struct TBuild {
  TXmlDoc& Request;
  int Kind = kSha1Kind;
  int HashType = kSha1;
  std::string_view DigestOid;
  std::unique_ptr<TXmlDoc> Store;  // the store's certificate request; none in own-key mode
  TXmlDoc Signer;                  // the signer certificate's tree
  std::string SignerDigest;        // SHA-1 of its DER, '' when unknown
  std::string PublicKey;           // own-key mode: the signer's public key text
  std::string ContentDigest;
  std::string InputDigest;
  // The content: the caller's own text when it gave one, else the request's "Content" (taken once
  // the defaults are written, so the view stays put).
  std::optional<std::string_view> GivenContent;
  std::string_view Content;

  TBuild(TXmlDoc& ARequest, std::optional<std::string_view> AContent) : Request(ARequest), GivenContent(AContent) {}
  ~TBuild() {
    if (Store) MaskAttribute(*Store, "FilePwd", '0');
    WipeString(ContentDigest);
    WipeString(InputDigest);
    WipeString(SignerDigest);
  }
  TBuild(const TBuild&) = delete;
  TBuild& operator=(const TBuild&) = delete;

  bool StartStore() {
    Store = std::make_unique<TXmlDoc>("Certificate");
    Store->SetPropValue("Code", Request.PropValue("CertificateCode"));
    Store->SetPropValue("FileName", Request.PropValue("CertificateFileName"));
    SetAttribute(*Store, "FilePwd", Request.PropValue("CertificateFilePwd"));
    return CompleteCertificateRequest(Store.get()) && BuildCertificateChain(Store.get(), Store->New("Chain"));
  }

  bool DigestContent() {
    const std::string_view content = Content;
    const bool binary = IsTrue(Request, "Binary");
    if (Store) {
      if (binary)
        return HashStreamWithCertificate(Store.get(), TMemoryStream(DecodeString(content, etHex)), Kind, ContentDigest);
      return HashTextWithCertificate(Store.get(), content, Kind, ContentDigest);
    }
    // Hex is digested a piece at a time; anything else is read as the hex codec reads it.
    if (binary && !content.empty() && hexblocks::IsHex(content))
      DigestHex(content, HashType, ContentDigest);
    else if (binary)
      DigestEncoded(content, HashType, etHex, ContentDigest);
    else
      DigestText(content, HashType, ContentDigest);
    return true;
  }

  // The certificates into Certificates, and the signer's tree, digest and (own-key mode) public key.
  bool AddCertificates(TXmlDoc& Certificates) {
    if (Store) {
      bool first = true;
      for (const TXmlDoc* entry : Store->Lookup("Chain")->Nodes()) {
        const std::string der = DecodeString(entry->PropValue("Data"), etBase64);
        const std::string derHex = hex::Encode(der);
        if (first && (!HashStreamWithCertificate(Store.get(), TMemoryStream(der), kSha1Kind, SignerDigest) ||
                      !ReadSignerCertificate(derHex, Signer)))
          return false;
        first = false;
        Certificates.New("BINARY")->SetValue(derHex);
      }
      return !first;
    }
    for (int n = 0;; ++n) {
      const std::string& derHex = Request.PropValue("Certificate" + std::to_string(n));
      if (derHex.empty()) return n > 0;
      if (n == 0) {
        if (!ReadSignerCertificate(derHex, Signer)) return false;
        DigestEncoded(derHex, kSha1, etHex, SignerDigest);
        PublicKey = X509PublicKeyText(Signer);
      }
      Certificates.New("BINARY")->SetValue(derHex);
    }
  }

  bool AddSignedAttributes(TXmlDoc& SignedAttrs) {
    Add(AddAttribute(SignedAttrs, kCmsContentTypeOid), "OID", Request.PropValue("Type"));
    AddOctets(AddAttribute(SignedAttrs, kCmsMessageDigestOid), ContentDigest);
    // A local stamp: the writer turns it into UTC.
    if (IsTrue(Request, "SigningTime")) Add(AddAttribute(SignedAttrs, kCmsSigningTimeOid), "UTCTIME", NowStamp(1));

    std::string policy = Request.PropValue("Policy");
    if (!policy.empty()) {
      const int commas = CountOccurrences(",", policy);
      if (commas != 0 && commas != 2) return false;
      TXmlDoc& value = Add(AddAttribute(SignedAttrs, kCmsSignaturePolicyOid), "SEQUENCE");
      Add(value, "OID", CutToken(policy, ","));
      if (commas == 2) {
        TXmlDoc& hash = Add(value, "SEQUENCE");
        AddAlgorithm(hash, CutToken(policy, ","));
        AddOctets(hash, policy);
      }
    }

    std::string commitments = Request.PropValue("Commitment");
    while (!commitments.empty())
      Add(Add(AddAttribute(SignedAttrs, kCmsCommitmentTypeOid), "SEQUENCE"), "OID", CutToken(commitments, ","));

    for (const auto& [name, oid] :
         {std::pair{"DocumentName", kDocumentNameOid}, std::pair{"DocumentDescription", kDocumentDescriptionOid}}) {
      const std::string& text = Request.PropValue(name);
      if (!text.empty()) AddOctets(AddAttribute(SignedAttrs, oid), TextToUtf16Hex(text));
    }

    if (!SignerDigest.empty()) {
      TXmlDoc& certs = Add(Add(AddAttribute(SignedAttrs, kCmsSigningCertificateOid), "SEQUENCE"), "SEQUENCE");
      AddOctets(Add(certs, "SEQUENCE"), SignerDigest);
    }

    for (const TXmlDoc* attr : Request.Properties()) {
      if (UpperCaseText(std::string_view(attr->Name()).substr(0, kCustomAttributePrefix.size())) !=
          kCustomAttributePrefix)
        continue;
      std::string value = attr->Value();
      const std::string oid = CutToken(value, ",");
      if (!IsOneDerElement(value)) return false;
      AddAttribute(SignedAttrs, oid).New("BINARY")->SetValue(value);
    }
    return true;
  }

  // The signature over the signed attributes' DER under the SET OF tag (not their [0] tag).
  bool Sign(const TXmlDoc& SignedAttrs, std::string& Signature) {
    std::string input;
    if (!Asn1TreeToDer(SignedAttrs, input) || !input.starts_with("A0")) return false;
    input.replace(0, 2, "31");
    if (Store)
      return SignStreamWithCertificate(TMemoryStream(DecodeString(input, etHex)), Store.get(), Kind, Signature);
    const std::string& pvk = Request.PropValue("Pvk");
    if (pvk.empty()) return false;
    DigestEncoded(input, HashType, etHex, InputDigest);
    // A key that is not the certificate's makes a signature no one can verify: checked here, once,
    // with the certificate's public key.
    std::string status;
    return !InputDigest.empty() && RsaSignDigest(pvk, PublicKey, InputDigest, DigestOid, Signature) &&
           RsaVerifyDigest(Signature, PublicKey, InputDigest, DigestOid, status);
  }

  bool Run(std::string& Der, bool StoreGranted) {
    Kind = HashKindOf(Request.PropValue("Hash"));
    HashType = BuilderHashTypes[Kind];
    DigestOid = DigestOids[HashType];
    if (Request.PropValue("Type").empty()) Request.SetPropValue("Type", kCmsDataOid);
    if (Request.PropValue("SigningTime").empty()) Request.SetPropValue("SigningTime", "1");
    const std::string& type = Request.PropValue("Type");
    Content = GivenContent ? *GivenContent : std::string_view(Request.PropValue("Content"));

    const bool storeMode = !Request.PropValue("CertificateCode").empty() ||
                           !Request.PropValue("CertificateFileName").empty();
    if (storeMode && (!StoreGranted || !StartStore())) return false;
    if (!DigestContent() || ContentDigest.empty()) return false;

    TXmlDoc contentInfo("SEQUENCE");
    Add(contentInfo, "OID", kCmsSignedDataOid);
    TXmlDoc& signedData = Add(Add(contentInfo, "CONTEXT"), "SEQUENCE");
    Add(signedData, "INTEGER", type == kCmsDataOid ? "1" : "3");
    AddAlgorithm(Add(signedData, "49"), DigestOid);
    TXmlDoc& encap = Add(signedData, "SEQUENCE");
    Add(encap, "OID", type);
    // The content is written from where it lies, never copied into the tree; the hex of the whole
    // message comes out in upper case (hex the caller gave may be of either case).
    TAsn1WriteOptions write;
    write.UpperCase = true;
    if (!IsTrue(Request, "Dettached")) {
      TXmlDoc& content = Add(Add(encap, "CONTEXT"), "OCTETSTRING");
      content.SetPropValue("Binary", IsTrue(Request, "Binary") ? "1" : "0");
      write.Slot = &content;
      write.SlotValue = Content;
      write.SlotBinary = IsTrue(Request, "Binary");
      write.Capacity = write.SlotBinary ? Content.size() : 2 * Content.size();
    }
    TXmlDoc& certificates = Add(signedData, "CONTEXT");
    if (!AddCertificates(certificates)) return false;
    for (const TXmlDoc* certificate : certificates.Nodes()) write.Capacity += certificate->Value().size();
    write.Capacity += kMessageOverhead;

    TXmlDoc& signerInfo = Add(Add(signedData, "SET"), "SEQUENCE");
    Add(signerInfo, "INTEGER", "1");
    TXmlDoc& signerId = Add(signerInfo, "SEQUENCE");
    const TXmlDoc& tbs = *Signer.Nodes()[0];
    signerId.NewFromClone(tbs.Nodes()[3]);
    signerId.NewFromClone(tbs.Nodes()[1]);
    AddAlgorithm(signerInfo, DigestOid);
    TXmlDoc& signedAttrs = Add(signerInfo, "CONTEXT");
    if (!AddSignedAttributes(signedAttrs)) return false;
    AddAlgorithm(signerInfo, kRsaEncryptionOid);

    std::string signature;
    if (!Sign(signedAttrs, signature) || signature.empty()) return false;
    AddOctets(signerInfo, signature);
    return Asn1TreeToDerWith(contentInfo, write, Der);
  }
};

// Store mode only when StoreGranted: a build that CreateSignedData asked for.
bool BuildSignedData(TXmlDoc& Request, std::optional<std::string_view> Content, bool StoreGranted, std::string& Der) {
  // Nothing may escape: the callers wipe the request's secrets only when the builder returns.
  try {
    TBuild build(Request, Content);
    std::string der;
    if (!build.Run(der, StoreGranted)) return false;
    Der = std::move(der);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool CmsBuildSignedData(TXmlDoc& Request, std::string& Der) { return BuildSignedData(Request, std::nullopt, false, Der); }

void InstallCmsSignedDataBuilder() { InstallAsn1SignedDataBuilder(CmsBuildSignedData); }

bool CreateSignedData(const TSignedDataArgs& Args, std::string& Result) {
  return CreateSignedData(Args, Args.Content, Result);
}

bool CreateSignedData(const TSignedDataArgs& Args, std::string_view Content, std::string& Result) {
  Result.clear();
  TXmlDoc request("SIGNEDDATA");
  for (size_t i = 0; i < Args.Certificates.size(); ++i)
    request.SetPropValue("Certificate" + std::to_string(i), Args.Certificates[i]);
  SetAttribute(request, "Pvk", Args.Pvk);
  request.SetPropValue("Type", Args.Type);
  request.SetPropValue("Binary", Args.Binary ? "1" : "0");
  request.SetPropValue("Hash", Args.Hash);
  request.SetPropValue("Policy", Args.Policy);
  request.SetPropValue("Commitment", Args.Commitment);
  request.SetPropValue("SigningTime", Args.SigningTime ? "1" : "0");
  request.SetPropValue("Dettached", Args.Dettached ? "1" : "0");
  request.SetPropValue("DocumentName", Args.DocumentName);
  request.SetPropValue("DocumentDescription", Args.DocumentDescription);
  std::string items = Args.Attributes;
  for (int n = 1; !items.empty(); ++n) request.SetPropValue("Attribute." + std::to_string(n), CutToken(items, ";"));
  const bool storeMode = !Args.CertificateCode.empty() || !Args.CertificateFileName.empty();
  if (storeMode) {
    request.SetPropValue("CertificateCode", Args.CertificateCode);
    request.SetPropValue("CertificateFileName", Args.CertificateFileName);
    SetAttribute(request, "CertificateFilePwd", Args.CertificateFilePwd);
  }

  InstallCmsSignedDataBuilder();
  // Built here rather than through the writer, which would copy the request and the message: the
  // content is read where the caller holds it.
  std::string der;
  if (BuildSignedData(request, Content, storeMode, der)) Result = std::move(der);
  MaskAttribute(request, "Pvk", '.');
  MaskAttribute(request, "CertificateFilePwd", '.');
  return !Result.empty();
}

}  // namespace qv
