// Signed files of the signed folder: listing, loading (envelopes deciphered for this terminal) and
// the acceptance test every caller applies before it reads a payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitXmlDoc.h"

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

// Loads one file into Doc; true when it has (or its envelope encloses) ExpectedType and, for an
// envelope, could be deciphered.
bool LoadSignedFile(std::string_view FileName, std::string_view ExpectedType, TXmlDoc& Doc);
// The same for a reader that looks for one digest D (40 hexadecimal digits): a plain file whose
// bytes hold neither D's 20 bytes nor its 40 digits in any case cannot name it, and is passed over
// (false) without being parsed. An envelope is always loaded.
bool LoadSignedFile(std::string_view FileName, std::string_view ExpectedType, TXmlDoc& Doc, std::string_view Naming);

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
