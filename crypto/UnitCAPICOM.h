// Certificates of the system's certificate stores, and digests and RSA signatures made with a store
// certificate's private key. A certificate request element says where the certificate comes from:
//   "Code"               SHA-1 thumbprint, 40 upper-case hexadecimal digits, as the store gives it
//   "Store"              location: 2 (default when empty) the current user, 1 the local machine
//   "FileName","FilePwd" a PKCS#12 file (path macros allowed) and its password
//   "Data","Pwd"         with "Pwd": the hexadecimal of a PKCS#12 file and its password; without:
//                        an encoded certificate (PEM, base64 or DER)
//   "Local"              after loading from "Data", use the current user's personal certificate of
//                        the same thumbprint (with its key there)
//   "Name", "Chain"      filled by CompleteCertificateRequest and BuildCertificateChain
// Every operation answers false on failure and lets no error out. The store objects need COM on the
// calling thread; where it is missing the store operations fail and record why.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/UnitParser.h"
#include "common/UnitXmlDoc.h"
#include "platform/PlatformCertStore.h"

namespace qv {

// Messages of the failed store operations, ", "-separated; emptied at the start of the list, chain,
// signing and hashing operations and at unit end. Process-wide, without a lock.
extern std::string CapicomErrors;
void AddCapicomError(std::string_view AMessage);

// Digest kinds of the hashing and signing operations: 0 MD4, 1 MD5, 2 SHA-1.
inline constexpr int kCapicomKindCount = 3;

// The certificate the request names: by "Code" in a store, else from "FileName", else from "Data".
bool FindCertificate(TXmlDoc* ARequest, platform::Certificate& ACert);

// True at once for an existing "FileName" with a "FilePwd"; otherwise the request becomes the
// current user's personal certificate with a private key whose thumbprint is its "Code" (ignoring
// case), with that entry's "Name", "Code" and "Store".
bool CompleteCertificateRequest(TXmlDoc* ARequest);

// Whether a certificate of that SHA-1 (hexadecimal) is in the machine's or the user's ROOT store
// (ARoot) or personal store. The store is opened read-only.
bool IsCertificateInStore(std::string_view AThumbprint, bool AMachine, bool ARoot);

// Adds a "Certificate" entry ("Name", "Code", "Store") under AList for each of the current user's
// personal certificates that have a private key (AWithPrivateKey), else for each certificate of the
// "Other People" store; sets AList's "User" to their number, sorts the entries by "Name" and drops
// an entry whose "Code" equals its predecessor's.
bool ListUserCertificates(TXmlDoc* AList, bool AWithPrivateKey);
// The inner step for one location: the number of entries added.
int ListStoreCertificates(TXmlDoc* AList, int ALocation, bool AWithPrivateKey);

// The request's certificate chain, itself first, as "Certificate" entries ("Name", "Data" in base64)
// under ADest, or, without ADest, as the text form of a "Chain" element in the request's "Chain".
bool BuildCertificateChain(TXmlDoc* ARequest, TXmlDoc* ADest);

// PKCS#1 v1.5 signature over the whole of AData with the request's certificate key, as upper-case
// hexadecimal of the big-endian signature.
bool SignStreamWithCertificate(const TStream& AData, TXmlDoc* ARequest, int AKind, std::string& AHex);
// Digest of the text's bytes or of the whole stream, made by the certificate's provider (so the
// certificate must have a private key), as upper-case hexadecimal.
bool HashTextWithCertificate(TXmlDoc* ARequest, std::string_view AText, int AKind, std::string& AHex);
bool HashStreamWithCertificate(TXmlDoc* ARequest, const TMemoryStream& AData, int AKind, std::string& AHex);

// Unit end: empties CapicomErrors.
void FinalizeUnitCAPICOM();

// Test seam: called with the Windows path of the temporary PKCS#12 file of a "Data" request once
// it is written, before it is loaded.
void SetCapicomTempFileHook(std::function<void(const std::string& TempFile)> Hook);

}  // namespace qv
