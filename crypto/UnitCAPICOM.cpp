/*
 * Finds certificates for a request document and uses their private keys through the platform's
 * certificate store and crypto provider calls. A request names its certificate by thumbprint in a
 * store ("Code"), by a file and password ("FileName") or by inline hex ("Data"). FindCertificate
 * takes the first of these attributes that is present, and hashing, signing and chain building all
 * start from it. Failures come back as false, while exception messages gather in CapicomErrors,
 * which the listing, chain, hashing and signing entry points clear first. Listing writes
 * Certificate entries with Name, Code and Store, and CompleteCertificateRequest can copy one of
 * them back into a request.
 */
#include "crypto/UnitCAPICOM.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "common/UnitEncode.h"
#include "common/UnitFileEncodeUtils.h"
#include "common/UnitFileUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitStringUtils.h"
#include "platform/PlatformFiles.h"

namespace qv {

// Messages are joined by ", " in the order they are recorded, and every function here shares this
// one text.
std::string CapicomErrors;

namespace {

using platform::CertCollection;
using platform::Certificate;
using platform::CertStore;

constexpr int kUserLocation = platform::kStoreLocationUser;

// Indexed by kind: 0 is MD4, 1 is MD5 and 2 is SHA-1.
constexpr uint32_t kKindAlgorithms[kCapicomKindCount] = {platform::CALG_MD4, platform::CALG_MD5, platform::CALG_SHA1};

// When set, it is called with the path of a password-protected temporary file after its bytes are
// written and before the certificate loads it.
std::function<void(const std::string&)> TempFileHook;

// A kind outside 0 to kCapicomKindCount - 1 gives false and leaves AAlgId unchanged.
bool KindAlgorithm(int AKind, uint32_t& AAlgId) {
  if (AKind < 0 || AKind >= kCapicomKindCount) return false;
  AAlgId = kKindAlgorithms[AKind];
  return true;
}

// Attribute values read without creating the attribute, so a lookup leaves the request as it was.
// The view is the attribute's own text: passwords and key data are read through it, so no copy of
// them is made to be freed unwiped.
std::string_view PropView(TXmlDoc* ANode, std::string_view AName) {
  const TXmlDoc* prop = ANode->FindProperty(AName);
  return prop ? std::string_view(prop->Value()) : std::string_view();
}

std::string PropText(TXmlDoc* ANode, std::string_view AName) { return std::string(PropView(ANode, AName)); }

bool PropBool(TXmlDoc* ANode, std::string_view AName) {
  const TXmlDoc* prop = ANode->FindProperty(AName);
  return prop && prop->AsBool();
}

// The temporary file holds a private key: it is wiped, and when the wipe fails it is still removed;
// nothing that goes wrong here reaches the caller.
void DiscardTempFile(const std::string& ATempFile) {
  try {
    WipeFile(ATempFile);
    return;
  } catch (...) {
  }
  try {
    platform::DeleteFile(ExpandPathMacros(ATempFile));
  } catch (...) {
  }
}

bool FindInStore(TXmlDoc* ARequest, Certificate& ACert) {
  bool found = false;
  try {
    const std::string storeText = PropText(ARequest, "Store");
    // No Store attribute means the user location; any other text is read as a location number.
    const int location = storeText.empty() ? kUserLocation : TextToInt(storeText);
    const std::string code = PropText(ARequest, "Code");
    CertStore store = CertStore::Create();
    // Only the user location opens the personal store by name; other locations open with an empty
    // store name.
    store.Open(location, location == kUserLocation ? "MY" : "", platform::kStoreOpenReadOnly);
    const CertCollection certs = store.Certificates();
    // The collection is numbered from 1.
    for (int i = 1; i <= certs.Count(); ++i) {
      Certificate cert = certs.Item(i);
      // Thumbprints are compared as exact text, so Code must match the platform's text character
      // for character.
      if (cert.Thumbprint() == code) {
        ACert = std::move(cert);
        found = true;
        break;
      }
    }
    store.Close();
  } catch (const std::exception& E) {
    AddCapicomError(E.what());
  }
  return found;
}

bool FindInFile(TXmlDoc* ARequest, Certificate& ACert) {
  try {
    // Path macros in FileName are expanded before loading. Any exception releases ACert and gives
    // false without recording a message.
    const std::string fileName = ExpandPathMacros(PropText(ARequest, "FileName"));
    ACert = Certificate::Create();
    ACert.Load(fileName, PropView(ARequest, "FilePwd"));
    return true;
  } catch (...) {
    ACert.Release();
    return false;
  }
}

bool FindInData(TXmlDoc* ARequest, Certificate& ACert) {
  bool loaded = false;
  try {
    const std::string_view data = PropView(ARequest, "Data");
    const std::string_view password = PropView(ARequest, "Pwd");
    ACert = Certificate::Create();
    // With a password, the hex data is written as bytes to an owner-only temporary file and loaded
    // from there with the password. Without one, the data is imported directly.
    if (!password.empty()) {
      const std::string temp = TempFileName(".tmp");
      // With no temporary name or a failed save, loaded stays false, so the certificate is
      // released below.
      if (!temp.empty()) {
        try {
          if (SaveFileDecoded(temp, data, etHex, platform::FileAccess::OwnerOnly)) {
            if (TempFileHook) TempFileHook(temp);
            ACert.Load(temp, password);
            loaded = true;
          }
        } catch (...) {
          // The file is discarded before the exception goes on to the outer handler, which turns
          // it into a false result.
          DiscardTempFile(temp);
          throw;
        }
        DiscardTempFile(temp);
      }
    } else {
      ACert.Import(data);
      loaded = true;
    }
    // With "Local", the loaded certificate is replaced by the copy with the same thumbprint in the
    // user's personal store, and the result is that lookup's.
    if (loaded && PropBool(ARequest, "Local")) {
      TXmlDoc local("Certificate");
      local.SetPropValue("Code", ACert.Thumbprint());
      local.SetPropValue("Store", IntToText(kUserLocation));
      ACert.Release();
      return FindInStore(&local, ACert);
    }
  } catch (...) {
    loaded = false;
  }
  if (!loaded) ACert.Release();
  return loaded;
}

// One digest made with a certificate's provider; the hash and the context go with the object.
class TCertificateHash {
public:
  TCertificateHash() = default;
  ~TCertificateHash() {
    // The hash is destroyed before its provider context is released.
    if (Hash) platform::CryptDestroyHash(Hash);
    if (Provider) platform::CryptReleaseContext(Provider, 0);
  }
  TCertificateHash(const TCertificateHash&) = delete;
  TCertificateHash& operator=(const TCertificateHash&) = delete;

  // Acquires a context on the key's container and provider, creates a hash of AAlgId and feeds it
  // AData. On any failure, the handles acquired so far stay owned and the destructor frees them.
  bool Start(const platform::CertPrivateKey& AKey, uint32_t AAlgId, std::string_view AData) {
    if (!platform::CryptAcquireContextA(Provider, AKey.ContainerName.c_str(), AKey.ProviderName.c_str(),
                                        AKey.ProviderType, 0) ||
        !platform::CryptCreateHash(Provider, AAlgId, 0, 0, Hash))
      return false;
    // The provider takes at most 4 GiB a call.
    constexpr size_t kPiece = size_t(1) << 30;
    // Data goes in 1 GiB pieces: 2.5 GiB takes three calls of 1, 1 and 0.5 GiB. Empty data takes
    // no call and gives the digest of no bytes.
    for (size_t at = 0; at < AData.size(); at += kPiece) {
      const size_t n = std::min(kPiece, AData.size() - at);
      if (!platform::CryptHashData(Hash, reinterpret_cast<const uint8_t*>(AData.data() + at),
                                   static_cast<uint32_t>(n), 0))
        return false;
    }
    return true;
  }

  bool Value(std::string& ADigest) {
    uint32_t length = 0;
    // The first call asks only for the length and the second fills a buffer of that size; the
    // resize keeps just the bytes reported.
    if (!platform::CryptGetHashParam(Hash, platform::HP_HASHVAL, nullptr, length, 0)) return false;
    std::string digest(length, '\0');
    if (!platform::CryptGetHashParam(Hash, platform::HP_HASHVAL, reinterpret_cast<uint8_t*>(digest.data()), length, 0))
      return false;
    digest.resize(length);
    ADigest = std::move(digest);
    return true;
  }

  bool Sign(uint32_t AKeySpec, std::string& ASignature) {
    uint32_t length = 0;
    // The same two calls: first the signature's size, then the signature made with the key of
    // AKeySpec.
    if (!platform::CryptSignHashA(Hash, AKeySpec, nullptr, 0, nullptr, length)) return false;
    std::string signature(length, '\0');
    if (!platform::CryptSignHashA(Hash, AKeySpec, nullptr, 0, reinterpret_cast<uint8_t*>(signature.data()), length))
      return false;
    signature.resize(length);
    ASignature = std::move(signature);
    return true;
  }

private:
  platform::HCryptProv Provider = 0;
  platform::HCryptHash Hash = 0;
};

// The steps that signing and hashing share: the kind's algorithm, the request's certificate, which
// must have a private key, and a hash of its provider for the step; errors of the certificate
// object are recorded.
template <class TStep>
bool WithCertificateHash(TXmlDoc* ARequest, int AKind, TStep AStep) {
  // Earlier messages are cleared, so CapicomErrors holds only this call's.
  CapicomErrors.clear();
  uint32_t algId = 0;
  // An unknown kind fails before any certificate is looked up and records nothing.
  if (!KindAlgorithm(AKind, algId)) return false;
  Certificate cert;
  if (!FindCertificate(ARequest, cert)) return false;
  try {
    if (!cert.HasPrivateKey()) return false;
    // Made inside the try, so its handles are freed before the result returns or an error is
    // recorded.
    TCertificateHash hash;
    return AStep(hash, cert.PrivateKey(), algId);
  } catch (const std::exception& E) {
    AddCapicomError(E.what());
    return false;
  }
}

bool HashBytesWithCertificate(TXmlDoc* ARequest, std::string_view AData, int AKind, std::string& AHex) {
  return WithCertificateHash(ARequest, AKind, [&](TCertificateHash& AHash, const platform::CertPrivateKey& AKey,
                                                  uint32_t AAlgId) {
    std::string digest;
    if (!AHash.Start(AKey, AAlgId, AData) || !AHash.Value(digest)) return false;
    // The digest goes out as hex text.
    AHex = EncodeStream(digest, etHex);
    return true;
  });
}

}  // namespace

void AddCapicomError(std::string_view AMessage) {
  // For example, recording "a" and then "b" gives "a, b".
  if (!CapicomErrors.empty()) CapicomErrors += ", ";
  CapicomErrors += AMessage;
}

bool FindCertificate(TXmlDoc* ARequest, Certificate& ACert) {
  // ACert is released first, so a failed lookup never leaves an earlier certificate in it.
  ACert.Release();
  if (!ARequest) return false;
  // Only the first present attribute of Code, FileName and Data decides the source. If that lookup
  // fails, the others are not tried.
  if (!PropView(ARequest, "Code").empty()) return FindInStore(ARequest, ACert);
  if (!PropView(ARequest, "FileName").empty()) return FindInFile(ARequest, ACert);
  if (!PropView(ARequest, "Data").empty()) return FindInData(ARequest, ACert);
  return false;
}

bool CompleteCertificateRequest(TXmlDoc* ARequest) {
  if (!ARequest) return false;
  try {
    const std::string fileName = PropText(ARequest, "FileName");
    // A request with a file name, a file password and an existing file is already complete and
    // stays unchanged.
    if (!fileName.empty() && !PropView(ARequest, "FilePwd").empty() && FileExistsExpanded(fileName)) return true;
    TXmlDoc list("List");
    // Lists only user certificates with private keys; this also clears CapicomErrors.
    ListUserCertificates(&list, true);
    TXmlDoc* entry = list.FindNodeByProp("Code", PropText(ARequest, "Code"));
    if (!entry) return false;
    // The request takes the XML of the matching entry, which holds its Name, Code and Store.
    ARequest->SetXML(entry->XML());
    return true;
  } catch (...) {
    return false;
  }
}

bool IsCertificateInStore(std::string_view AThumbprint, bool AMachine, bool ARoot) {
  try {
    CertStore store = CertStore::Create();
    // Read-only: a caller who may not write the machine's store can still read it.
    store.Open(AMachine ? platform::kStoreLocationMachine : kUserLocation, ARoot ? "ROOT" : "MY",
               platform::kStoreOpenReadOnly);
    // The thumbprint is matched through the platform's SHA-1 hash search, not by comparing text.
    const bool found = store.Certificates().Find(platform::kFindSha1Hash, AThumbprint).Count() > 0;
    store.Close();
    return found;
  } catch (const std::exception& E) {
    AddCapicomError(E.what());
    return false;
  }
}

int ListStoreCertificates(TXmlDoc* AList, int ALocation, bool AWithPrivateKey) {
  int count = 0;
  if (!AList) return count;
  try {
    // Without the private-key filter, the "Other People" store is listed. With it, the user
    // location opens the personal store and other locations an unnamed store.
    const char* name = !AWithPrivateKey ? "Other People" : ALocation == kUserLocation ? "MY" : "";
    CertStore store = CertStore::Create();
    store.Open(ALocation, name, platform::kStoreOpenMaximumAllowed);
    const CertCollection certs = store.Certificates();
    for (int i = 1; i <= certs.Count(); ++i) {
      const Certificate cert = certs.Item(i);
      if (AWithPrivateKey && !cert.HasPrivateKey()) continue;
      const std::string simpleName = cert.GetInfo(platform::kInfoSubjectSimpleName);
      const std::string thumbprint = cert.Thumbprint();
      TXmlDoc* entry = AList->New("Certificate");
      entry->SetPropValue("Name", simpleName);
      entry->SetPropValue("Code", thumbprint);
      entry->SetPropValue("Store", IntToText(ALocation));
      ++count;
    }
    store.Close();
  } catch (const std::exception& E) {
    AddCapicomError(E.what());
  }
  // After an exception, the entries already added remain in AList and are counted.
  return count;
}

bool ListUserCertificates(TXmlDoc* AList, bool AWithPrivateKey) {
  CapicomErrors.clear();
  if (!AList) return false;
  // "User" holds the number listed from the user location, taken before duplicates are removed.
  AList->SetPropValue("User", IntToText(ListStoreCertificates(AList, kUserLocation, AWithPrivateKey)));
  AList->SortNodes(false, ".Name");
  // Walks backwards, so deleting a child does not shift the ones still to be compared. A child is
  // dropped when its Code equals the previous child's, so duplicates go only when the sort by Name
  // leaves them side by side.
  for (int i = AList->NodeCount() - 1; i >= 1; --i) {
    TXmlDoc* child = AList->Nodes()[static_cast<size_t>(i)];
    if (PropText(child, "Code") == PropText(AList->Nodes()[static_cast<size_t>(i - 1)], "Code"))
      AList->DeleteNode(child);
  }
  return true;
}

bool BuildCertificateChain(TXmlDoc* ARequest, TXmlDoc* ADest) {
  CapicomErrors.clear();
  if (!ARequest) return false;
  // Without ADest, entries go into a scratch document, which ends up as the request's "Chain"
  // attribute.
  std::unique_ptr<TXmlDoc> scratch;
  TXmlDoc* dest = ADest;
  if (!dest) {
    scratch = std::make_unique<TXmlDoc>();
    dest = scratch.get();
  }
  Certificate cert;
  if (!FindCertificate(ARequest, cert)) return false;
  try {
    platform::CertChain chain = platform::CertChain::Create();
    // A chain that does not reach a trusted root still lists what it has.
    (void)chain.Build(cert);
    const CertCollection certs = chain.Certificates();
    // Each member of the chain becomes a Certificate entry with its simple name and its base64
    // export.
    for (int i = 1; i <= certs.Count(); ++i) {
      const Certificate item = certs.Item(i);
      const std::string simpleName = item.GetInfo(platform::kInfoSubjectSimpleName);
      const std::string data = item.Export(platform::kEncodeBase64);
      TXmlDoc* entry = dest->New("Certificate");
      entry->SetPropValue("Name", simpleName);
      entry->SetPropValue("Data", data);
    }
    // When ADest is given, entries are appended there and the request is not changed.
    if (scratch) {
      scratch->SetName("Chain");
      ARequest->SetPropValue("Chain", scratch->XML());
    }
    return true;
  } catch (const std::exception& E) {
    AddCapicomError(E.what());
    return false;
  }
}

bool SignStreamWithCertificate(const TStream& AData, TXmlDoc* ARequest, int AKind, std::string& AHex) {
  return WithCertificateHash(ARequest, AKind, [&](TCertificateHash& AHash, const platform::CertPrivateKey& AKey,
                                                  uint32_t AAlgId) {
    std::string signature;
    // The whole stream is read in one piece before hashing.
    if (!AHash.Start(AKey, AAlgId, AData.ReadAt(0, AData.Size())) || !AHash.Sign(AKey.KeySpec, signature))
      return false;
    // The provider gives the least significant byte first.
    std::reverse(signature.begin(), signature.end());
    AHex = EncodeStream(signature, etHex);
    return true;
  });
}

bool HashTextWithCertificate(TXmlDoc* ARequest, std::string_view AText, int AKind, std::string& AHex) {
  // Hashes the text's bytes as they are.
  return HashBytesWithCertificate(ARequest, AText, AKind, AHex);
}

bool HashStreamWithCertificate(TXmlDoc* ARequest, const TMemoryStream& AData, int AKind, std::string& AHex) {
  return HashBytesWithCertificate(ARequest, AData.Bytes(), AKind, AHex);
}

// Only the error text is reset; TempFileHook stays set.
void FinalizeUnitCAPICOM() { CapicomErrors.clear(); }

// An empty function turns the hook off, because FindInData calls it only when it is set.
void SetCapicomTempFileHook(std::function<void(const std::string& TempFile)> Hook) { TempFileHook = std::move(Hook); }

}  // namespace qv
