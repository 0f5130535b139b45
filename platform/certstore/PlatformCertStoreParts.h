// What the files of the certificate store layer share: the state behind its objects, the library's
// deleters, errors, certificate parsing, store folders and key containers. Internal to the platform.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformCertStore.h"

namespace qv::platform {
namespace certstore_detail {

// Keys loaded from PKCS#12 files live only in memory, under a container name of their own, as long
// as a certificate object or a provider context holds them.
struct MemoryKey {
  std::string Container;
  std::shared_ptr<EVP_PKEY> Key;
  ~MemoryKey();
};

struct CertState {
  bool Loaded = false;
  std::shared_ptr<X509> Cert;
  std::string Der;
  std::string Thumb;
  std::string Container;                               // empty: no private key
  std::shared_ptr<MemoryKey> Key;                      // the key of a PKCS#12 certificate
  std::vector<std::shared_ptr<CertState>> Companions;  // the other certificates of its file
};

struct StoreState {
  bool Open = false;
  bool Writable = false;
  int Location = 0;
  std::string Name;
};

struct ChainState {
  std::vector<std::shared_ptr<CertState>> Certs;
};

// ---- the library ----

// Deleters of the library's objects for unique_ptr and shared_ptr.
template <auto FreeFunction>
struct Freer {
  template <class T>
  void operator()(T* object) const {
    FreeFunction(object);
  }
};
using X509Free = Freer<X509_free>;
using PkeyFree = Freer<EVP_PKEY_free>;
using Pkcs12Free = Freer<PKCS12_free>;
using BioFree = Freer<BIO_free>;
using MdCtxFree = Freer<EVP_MD_CTX_free>;
using MdFree = Freer<EVP_MD_free>;
using PkeyCtxFree = Freer<EVP_PKEY_CTX_free>;
using P8Free = Freer<PKCS8_PRIV_KEY_INFO_free>;

// MD4 and the PBE ciphers of older PKCS#12 files: loads the legacy provider once for the process.
void NeedLegacyAlgorithms();

// Bytes that held key material are overwritten before they are freed.
void Cleanse(std::string& bytes);

// A text of key material or a password, cleansed when it goes, however the scope ends.
struct CleansedText {
  std::string Bytes;
  CleansedText() = default;
  ~CleansedText() { Cleanse(Bytes); }
  CleansedText(const CleansedText&) = delete;
  CleansedText& operator=(const CleansedText&) = delete;
};

// 40 hexadecimal digits of either case.
bool IsThumbprintText(std::string_view text);
// The SHA-1 of the bytes in upper-case hexadecimal.
std::string Sha1Hex(std::string_view bytes);

// Base64 with CR LF after every 64 characters and at the end.
std::string Base64Lines(std::string_view bytes);
// Base64 with any white space; false for any other character or a broken text.
bool DecodeBase64Text(std::string_view text, std::string& bytes);

// ---- errors and COM ----

// Raises EComError with the system's message for the code.
[[noreturn]] void Raise(uint32_t code);
// Raises CO_E_NOTINITIALIZED on a thread outside COM.
void NeedCom();

// ---- certificates ----

// The certificate of exactly these DER bytes, or none.
std::shared_ptr<X509> ParseDer(std::string_view der);
std::shared_ptr<CertState> StateOfDer(std::string der);
std::shared_ptr<CertState> StateOfX509(X509* cert);
// A certificate as PEM, DER or base64 bytes, or none.
std::shared_ptr<CertState> StateOfEncoded(std::string_view data);
// The state of a loaded certificate; raises E_UNEXPECTED for none.
CertState& LoadedState(const std::shared_ptr<CertState>& state);

// ---- stores ----

inline constexpr uint64_t kMaxCertificateFile = 1 << 20;
inline constexpr uint64_t kMaxKeyFile = 1 << 16;
inline constexpr uint64_t kMaxLoadedFile = 16 << 20;

// The store name as the layer spells it ("MY" for ''), none for an unknown name.
std::optional<std::string> CanonicalStoreName(std::string_view name);
// The folder name of a location, nullptr for an unknown one; and back (0 for none).
const char* LocationFolder(int location);
int LocationOfFolder(std::string_view folder);
// The store's folder; raises E_ACCESSDENIED when it names no folder of this machine.
std::string MappedStoreFolder(int location, const std::string& name);
// The certificates of a store folder, in the order of their file names.
std::vector<std::shared_ptr<CertState>> ReadStore(int location, const std::string& name);

// ---- key containers ----

// "<location>\<store>\<thumbprint>": the container of a key file of a store.
std::string ContainerOf(int location, const std::string& name, const std::string& thumb);
// A memory container for a key of a PKCS#12 file; the result owns the key.
std::shared_ptr<MemoryKey> RegisterMemoryKey(EVP_PKEY* key);
// The key of a container, with the provider's error when there is none.
std::shared_ptr<EVP_PKEY> OpenContainer(std::string_view container, uint32_t& error);
// Writes the key as "<thumbprint>.key" of a store folder, readable by the owner only; raises.
void WriteKeyFile(const std::string& folder, const std::string& thumb, EVP_PKEY* key);

}  // namespace certstore_detail
}  // namespace qv::platform
