// The CMS SignedData builder: one signer, DER in upper-case hexadecimal. The request is a
// "SIGNEDDATA" element whose attributes are the parameters (all texts; Booleans "1"/"0"):
//   "Certificate0", "Certificate1", ...  DER hex of the certificates to embed, the signer's first
//   "Pvk"                    the signer's RSA key: base64 of its PKCS#1 DER (own-key mode)
//   "Type"                   content type OID; '' is data, written back
//   "Content", "Binary"      the content: its hex when "Binary" is true, else the text itself
//   "Hash"                   digest OID: MD4's, MD5's, anything else SHA-1
//   "Policy"                 "policyOid" or "policyOid,hashOid,hashHex"
//   "Commitment"             ","-separated commitment-type OIDs
//   "SigningTime"            add the signing time; '' is true, written back
//   "Dettached"              leave the content out (the word as the request format spells it)
//   "DocumentName", "DocumentDescription"
//   "Attribute.*"            further signed attributes, "oid,derHex" (the prefix in any case)
//   "CertificateCode" or "CertificateFileName" with "CertificateFilePwd"   store mode
// Store mode signs with a certificate of the user's store or of a PKCS#12 file; it is honoured only
// for a build that CreateSignedData asked for, never for a "SIGNEDDATA" element that the DER writer
// meets in a tree taken from elsewhere (a decoded request value), which could otherwise name any
// certificate of the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TXmlDoc;

// Digest kinds of the "Hash" attribute (0 MD4, 1 MD5, 2 SHA-1), also the kinds of the store's
// hashing and signing, and the HashType of each.
inline constexpr int kBuilderHashKindCount = 3;
extern const int BuilderHashTypes[kBuilderHashKindCount];

// The arguments of CreateSignedData, named as the request's attributes. Attributes is a
// ";"-separated list of "oid,derHex" items. The last three select store mode.
struct TSignedDataArgs {
  std::vector<std::string> Certificates;
  std::string Pvk;
  std::string Content;
  std::string Type;
  bool Binary = false;
  std::string Hash;
  std::string Policy;
  std::string Commitment;
  bool SigningTime = true;
  bool Dettached = false;
  std::string DocumentName;
  std::string DocumentDescription;
  std::string Attributes;
  std::string CertificateCode;
  std::string CertificateFileName;
  std::string CertificateFilePwd;
};

// Result := the ContentInfo's DER hex, built through the DER writer from a "SIGNEDDATA" request made
// of Args. True when Result is not empty; else Result is ''. The request's copies of the key and the
// password are overwritten before it is freed; the caller's Args are its own to wipe.
bool CreateSignedData(const TSignedDataArgs& Args, std::string& Result);
// The same with Content in place of Args.Content: a large content is signed where it lies.
bool CreateSignedData(const TSignedDataArgs& Args, std::string_view Content, std::string& Result);

// The DER writer's handler of "SIGNEDDATA" elements. True with Der := the ContentInfo's DER hex;
// false with Der untouched on any failure (nothing raises). Writes the defaults of "Type" and
// "SigningTime" into Request. The signer certificate must have the shape of a version 3
// certificate (its issuer and serial number are taken by position).
bool CmsBuildSignedData(TXmlDoc& Request, std::string& Der);

// Points the DER writer's "SIGNEDDATA" handler at CmsBuildSignedData.
void InstallCmsSignedDataBuilder();

}  // namespace qv
