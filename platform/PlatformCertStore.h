// Certificate stores, certificate objects and chains with the behaviour of the system's automation
// objects, and hashing and signing with a certificate's key in the manner of the system's crypto
// provider interface.
//
// A store is a folder of the program-data tree on drive C:, one per location and name:
//   <ProgramData>\CertificateStores\CurrentUser\MY\        (location 2)
//   <ProgramData>\CertificateStores\LocalMachine\ROOT\     (location 1)
// with the names "MY", "ROOT", "CA" and "Other People". A certificate is the file "<SHA-1>.cer"
// holding its DER, the thumbprint in 40 upper-case hexadecimal digits; its private key, when the
// store has one, is "<SHA-1>.key" beside it (unencrypted PKCS#8 DER, readable by its owner only). A
// file whose name is not the thumbprint of its content is no certificate of the store.
//
// Automation objects can only be created on a thread that has entered COM (ComInitialize); their
// failures raise EComError with the system's message text. The provider functions answer false and
// leave the reason in CryptLastError().
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// ---- COM on the calling thread ----

// Enters the calling thread into COM. Calls nest: each needs its ComUninitialize.
void ComInitialize();
// Leaves once; a thread that has not entered is left as it is.
void ComUninitialize();
bool ComInitialized();

// Enters the calling thread for the scope's lifetime.
class ComScope {
public:
  ComScope() { ComInitialize(); }
  ~ComScope() { ComUninitialize(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

// Result codes of the automation objects (HRESULT values).
inline constexpr uint32_t CO_E_NOTINITIALIZED = 0x800401F0;
inline constexpr uint32_t E_UNEXPECTED = 0x8000FFFF;
inline constexpr uint32_t E_ACCESSDENIED = 0x80070005;
inline constexpr uint32_t E_INVALIDARG = 0x80070057;
inline constexpr uint32_t E_FILE_NOT_FOUND = 0x80070002;   // from ERROR_FILE_NOT_FOUND
inline constexpr uint32_t E_INVALID_PASSWORD = 0x80070056; // from ERROR_INVALID_PASSWORD
inline constexpr uint32_t CRYPT_E_NOT_FOUND = 0x80092004;
inline constexpr uint32_t CRYPT_E_ASN1_BADTAG = 0x8009310B;

// What the automation objects raise: the code and the system's message for it.
class EComError : public std::runtime_error {
public:
  EComError(uint32_t code, const std::string& message);
  ~EComError() override;
  uint32_t Code() const noexcept { return code_; }

private:
  uint32_t code_;
};

// ---- automation objects ----

inline constexpr int kStoreLocationMachine = 1;
inline constexpr int kStoreLocationUser = 2;

inline constexpr int kStoreOpenReadOnly = 0;
inline constexpr int kStoreOpenReadWrite = 1;
inline constexpr int kStoreOpenMaximumAllowed = 2;

inline constexpr int kFindSha1Hash = 0;
inline constexpr int kInfoSubjectSimpleName = 0;
inline constexpr int kInfoIssuerSimpleName = 1;
inline constexpr int kEncodeBase64 = 0;
inline constexpr int kEncodeBinary = 1;

// The Windows folder of a store, ending in "\"; raises E_INVALIDARG for an unknown location or
// name. Names are matched ignoring case and an empty name is "MY".
std::string CertStoreFolder(int location, std::string_view name);

struct CertPrivateKey {
  std::string ContainerName;
  std::string ProviderName;
  uint32_t ProviderType = 0;
  uint32_t KeySpec = 0;
};

namespace certstore_detail {
struct CertState;
struct StoreState;
struct ChainState;
}  // namespace certstore_detail

// A reference to a certificate object; copies refer to the same object. A default-constructed
// reference refers to none, and every member raises E_UNEXPECTED through it.
class Certificate {
public:
  Certificate() = default;
  // A new, empty certificate object; raises CO_E_NOTINITIALIZED on a thread outside COM.
  static Certificate Create();

  bool Assigned() const { return state_ != nullptr; }
  void Release() { state_.reset(); }

  // Members of a loaded certificate (an empty one raises E_UNEXPECTED).
  std::string Thumbprint() const;
  bool HasPrivateKey() const;
  // kInfoSubjectSimpleName or kInfoIssuerSimpleName: the name's common name, else its unit, else
  // its organisation, else its e-mail address, else its first attribute, as Windows-1252 text.
  std::string GetInfo(int infoType) const;
  // kEncodeBase64: base64 with CR LF after every 64 characters and at the end; kEncodeBinary: DER.
  std::string Export(int encoding) const;
  // Raises NTE_NO_KEY (as EComError) when the certificate has no private key.
  CertPrivateKey PrivateKey() const;

  // Loads a certificate file (PKCS#12 with its password, or DER, PEM or base64). From PKCS#12 the
  // certificate of the private key is taken (else the first certificate) with the key, which then
  // lives in memory as long as the object, and the file's other certificates serve chain building.
  // The password is Windows-1252 text. A wrong password raises E_INVALID_PASSWORD.
  void Load(const std::string& windowsPath, std::string_view password);
  // Loads an encoded certificate: PEM, base64 or DER bytes.
  void Import(std::string_view data);

private:
  friend class CertStore;
  friend class CertChain;
  friend class CertCollection;
  explicit Certificate(std::shared_ptr<certstore_detail::CertState> state) : state_(std::move(state)) {}
  std::shared_ptr<certstore_detail::CertState> state_;
};

// A list of certificates taken at one moment; items are numbered from 1.
class CertCollection {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises E_INVALIDARG outside 1..Count.
  Certificate Item(int index) const;
  // kFindSha1Hash: the certificates whose thumbprint the hexadecimal criteria names, in either case.
  // Criteria that are no 40 hexadecimal digits and other find types raise E_INVALIDARG.
  CertCollection Find(int findType, std::string_view criteria) const;

private:
  friend class CertStore;
  friend class CertChain;
  std::vector<Certificate> items_;
};

class CertStore {
public:
  CertStore() = default;
  // A new store object, not yet open; raises CO_E_NOTINITIALIZED on a thread outside COM.
  static CertStore Create();

  // Read-only: a missing store is empty; one we may not read raises E_ACCESSDENIED. Read-write:
  // the store is created when missing, and raises E_ACCESSDENIED when we may not write it.
  // Maximum allowed: read-write when we may, else read-only. Unknown locations, names and modes
  // raise E_INVALIDARG.
  void Open(int location, std::string_view name, int mode);
  // The certificates of an open store, in the order of their file names.
  CertCollection Certificates() const;
  // Puts the certificate (and its private key, when it has one) into a store opened for writing;
  // raises E_ACCESSDENIED otherwise. The key file is created exclusively, owner-only, and replaces
  // the old one only once it is whole.
  void Add(const Certificate& certificate);
  void Close();

private:
  std::shared_ptr<certstore_detail::StoreState> state_;
};

class CertChain {
public:
  CertChain() = default;
  // Raises CO_E_NOTINITIALIZED on a thread outside COM.
  static CertChain Create();

  // Walks from the certificate to the issuer of each one, taking issuers from the certificate's own
  // file, then the CA, ROOT, MY and "Other People" stores of the user and of the machine; an issuer
  // must match by name and key identifier and have signed the certificate. The walk ends at a
  // self-issued certificate or where no issuer is found. True when it ends at a certificate of a
  // ROOT store. Stores that cannot be read are passed over.
  bool Build(const Certificate& certificate);
  // The walk's certificates, the one given first.
  CertCollection Certificates() const;

private:
  std::shared_ptr<certstore_detail::ChainState> state_;
};

// ---- the crypto provider ----

using HCryptProv = uintptr_t;  // 0: none
using HCryptHash = uintptr_t;
using HCryptKey = uintptr_t;

inline constexpr uint32_t PROV_RSA_FULL = 1;
inline constexpr uint32_t AT_KEYEXCHANGE = 1;
inline constexpr uint32_t AT_SIGNATURE = 2;
inline constexpr uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr uint32_t CALG_MD4 = 0x8002;
inline constexpr uint32_t CALG_MD5 = 0x8003;
inline constexpr uint32_t CALG_SHA1 = 0x8004;
inline constexpr uint32_t HP_ALGID = 1;
inline constexpr uint32_t HP_HASHVAL = 2;
inline constexpr uint32_t HP_HASHSIZE = 4;

// Last errors of the provider functions.
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t NTE_BAD_KEY = 0x80090003;
inline constexpr uint32_t NTE_BAD_HASH_STATE = 0x8009000B;
inline constexpr uint32_t NTE_BAD_ALGID = 0x80090008;
inline constexpr uint32_t NTE_BAD_FLAGS = 0x80090009;
inline constexpr uint32_t NTE_BAD_TYPE = 0x8009000A;
inline constexpr uint32_t NTE_NO_KEY = 0x8009000D;
inline constexpr uint32_t NTE_BAD_KEYSET = 0x80090016;
inline constexpr uint32_t NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr uint32_t NTE_FAIL = 0x80090020;

// The name of the one provider, as a certificate's PrivateKey gives it.
extern const char* const kCertProviderName;

// The provider functions: false with CryptLastError() set on failure. Sizes follow the two-call
// rule: a null buffer asks for the size; a buffer too small gives ERROR_MORE_DATA; both set `length`.
//
// A context opens the key container that a certificate's PrivateKey names (null or empty provider
// means this provider); CRYPT_VERIFYCONTEXT opens one without a key, for hashing only.
bool CryptAcquireContextA(HCryptProv& prov, const char* container, const char* provider, uint32_t provType,
                          uint32_t flags);
bool CryptReleaseContext(HCryptProv prov, uint32_t flags);
// CALG_MD4, CALG_MD5 or CALG_SHA1; no key, no flags.
bool CryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags, HCryptHash& hash);
bool CryptHashData(HCryptHash hash, const uint8_t* data, uint32_t length, uint32_t flags);
// HP_ALGID and HP_HASHSIZE as 32-bit little-endian numbers; HP_HASHVAL ends the hash (no more data
// can be added) and gives the digest bytes.
bool CryptGetHashParam(HCryptHash hash, uint32_t param, uint8_t* data, uint32_t& length, uint32_t flags);
// PKCS#1 v1.5 signature of the hash (its DigestInfo) with the context's key of that spec; ends the
// hash. The signature comes least significant byte first. The description is ignored.
bool CryptSignHashA(HCryptHash hash, uint32_t keySpec, const char* description, uint32_t flags, uint8_t* signature,
                    uint32_t& length);
bool CryptDestroyHash(HCryptHash hash);
// The reason of the calling thread's last failed provider call.
uint32_t CryptLastError();

}  // namespace qv::platform
