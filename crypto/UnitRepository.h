// The certificate and CRL repository: a flat folder of DER records. Each stored certificate or CRL
// is an object file "<SHA-1 of its DER>.o"; each lookup key (a certificate's subject key identifier
// followed by ".cer", a CRL's authority key identifier followed by ".crl") is a link file
// "<SHA-1 of the lower-cased link text>.l" naming the object. Storing an object under a link that
// names another object removes the other object's files. No state in memory; no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TXmlDoc;

// "($CommomProgramData)\Quorvane\Repository\", created by the first write.
extern const std::string_view kRepositoryFolder;

// The link key: SHA-1 of the lower-cased link text, 40 upper-case hex digits.
std::string RepositoryKeyName(std::string_view Link);

// True when the link file of Link exists, reads as a record of version 0 and names an object; Name
// := that object's name.
bool RepositoryResolveLink(std::string_view Link, std::string& Name);

// The object record that NameOrLink leads to, read into Target: first as a link, else as an object
// name, which counts only as exactly 40 hex digits (so no other text can name a file). False when
// nothing is found or the file does not read.
bool RepositoryLoadObject(std::string_view NameOrLink, TXmlDoc& Target);
// The same into a new element; none when nothing is found.
std::unique_ptr<TXmlDoc> RepositoryLoadObject(std::string_view NameOrLink);

// Der := the stored DER (hex) of the object NameOrLink leads to, when its record is of version 0
// and its DER is not empty; with SkipExpiry false only while the local time is before its expiry
// (an object without one never counts). False leaves Der unchanged.
bool RepositoryFindObject(std::string_view NameOrLink, bool SkipExpiry, std::string& Der);

// Deletes the files of the object NameOrLink leads to (its object file and its link files) except
// those named in KeepList (a "," list of file names).
void RepositoryPurgeObject(std::string_view NameOrLink, std::string_view KeepList);

// Stores an object record (the object file, then its link files) and then deletes the files of the
// objects that it replaces: the earlier version of itself and the objects its links named. False when
// a file could not be written: when the object file fails, no link is written and nothing is
// deleted; an object that a link still names because its new link file failed is kept.
bool RepositoryStoreObject(const TXmlDoc& Record);

// The key-identifier link a certificate or CRL is filed under: its subject key identifier + ".cer",
// or for a CRL its authority key identifier + ".crl"; '' for none or for anything else. Crl, when
// given, tells which of the two the tree is.
std::string RepositoryKeyLink(const TXmlDoc& Tree, bool* Crl = nullptr);

// Builds the object record of a certificate or CRL (Der as hex, or Tree) and stores it. With Analyze
// the links and expiry that Links and Expiry lack come from the object: a certificate's subject key
// identifier and notAfter, a CRL's authority key identifier and nextUpdate.
bool RepositoryAddCertOrCrl(std::string_view Links, std::string_view Expiry, std::string_view Der, bool Analyze,
                            const TXmlDoc* Tree);

}  // namespace qv
