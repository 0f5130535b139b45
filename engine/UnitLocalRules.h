// Signed files of the signed folder: listing, loading (envelopes deciphered for this terminal) and
// the acceptance test every caller applies before it reads a payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "platform/PlatformFiles.h"

namespace qv {

inline constexpr std::string_view kSignedFolder = "($CommomProgramData)\\Quorvane\\Kestrin\\";

// The content types of the signed kinds.
inline constexpr std::string_view kTrustListType = "1.3.6.1.4.1.47213.3.1.2.4.1.1";
inline constexpr std::string_view kEntitlementListType = "1.3.6.1.4.1.47213.3.1.2.4.1.2";
inline constexpr std::string_view kEnvelopeType = "1.3.6.1.4.1.47213.3.1.2.4.1.3";
inline constexpr std::string_view kCommandDefinitionType = "1.3.6.1.4.1.47213.3.1.2.4.1.4";

// Signed files larger than this are not read.
inline constexpr uint64_t kMaxSignedFileSize = 16 * 1024 * 1024;

// True for the content types of the maker's signed kinds (the arc of the four above).
bool IsMakerKind(std::string_view Oid);

// Appends Folder + name of every ordinary file matching Folder + Mask to List (comma list), in the
// listing's order.
void ListFilePaths(std::string& List, std::string_view Folder, std::string_view Mask);
// Comma list of the paths matching Mask in Folder ('' is the signed folder).
std::string ListSignedFiles(std::string_view Mask, std::string_view Folder = {});
// The same paths one by one, so a folder whose path holds a comma still lists.
std::vector<std::string> SignedFilePaths(std::string_view Mask, std::string_view Folder = {});

// The content type (child 0's "Value") and the payload (child 0 of child 0 of child 1) of a loaded
// file.
std::string GetContentType(TXmlDoc& Doc);
TXmlDoc* GetPayload(TXmlDoc& Doc);

// A signed file as read: its DER (a file of PEM or DER hex text decoded), and what tells this
// content from any other (Settled: the identity will also tell it from a later content).
struct TSignedFileContent {
  std::string Der;
  platform::FileIdentity Identity;
  bool Settled = false;
  platform::FileError Error = platform::FileError::None;
};

// Reads one file (path macros expanded); false when it cannot be read or is larger than
// kMaxSignedFileSize (Identity and Settled then still tell the file that was too large).
bool ReadSignedFile(std::string_view FileName, TSignedFileContent& Content);
// Loads the DER of a file read by ReadSignedFile into Doc; true when it has (or its envelope
// encloses) ExpectedType and, for an envelope, could be deciphered.
bool LoadSignedContent(std::string_view FileName, std::string_view Der, std::string_view ExpectedType, TXmlDoc& Doc);
// Reads and loads one file.
bool LoadSignedFile(std::string_view FileName, std::string_view ExpectedType, TXmlDoc& Doc);

// Whether a trust list of this DER could name Digest (40 hexadecimal digits): false when neither
// its 20 bytes nor its digits, in either case and in characters of one, two or four bytes, stand
// anywhere in it, and it is no envelope (whose payload only deciphering shows).
bool MayNameDigest(std::string_view Der, std::string_view Digest);
// The key of a digest (40 hexadecimal digits of either case): its first 8 bytes.
uint64_t DigestKey(std::string_view Digest);
// The keys, sorted, of every digest that a trust list of this DER could name, and of others besides:
// the first 20 bytes of every element that the DER reader could read as an OCTETSTRING, and the
// first 40 characters of every one that it could read as a string, when they are hexadecimal
// digits. A digest whose key is not among them is named by no entry, however the elements nest or
// their lengths run. False (no keys) when the DER may be an envelope.
bool NameableDigestKeys(std::string_view Der, std::vector<uint64_t>& Keys);

// The "Value" of an element without making its attributes into nodes ('' when it has none).
std::string_view ValueOf(const TXmlDoc& Element);
// True when Payload has a trust list's shape: a SEQUENCE whose direct children are all primitive
// elements (each a digest, or a text passed over). A constructed child makes it another kind's
// payload: the file is refused whole.
bool TrustListShapeOk(const TXmlDoc& Payload);
// The acceptance test of a loaded file; true when accepted. The kind judged is GetContentType(Doc)
// (the expected type, after a successful load). Limit receives the file's time limit ('' for none).
// Nothing raises.
bool VerifySignedFile(TXmlDoc& Doc);
bool VerifySignedFile(TXmlDoc& Doc, std::string& Limit);

}  // namespace qv
