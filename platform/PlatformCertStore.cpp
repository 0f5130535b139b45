/*
 * Emulates a Windows-style certificate store and an RSA crypto provider on top of OpenSSL and
 * plain files. Each store is a folder holding "<thumbprint>.cer" DER files and, when a certificate
 * has a private key, a "<thumbprint>.key" PKCS#8 file. Keys read from PKCS#12 files stay in memory
 * under "pfx:{...}" container names. Certificate, CertStore and CertChain share their state
 * through shared_ptr, and their Create functions need ComInitialize on the calling thread. The
 * provider functions hand out integer handles from mutex-guarded tables and record failures in a
 * per-thread error that CryptLastError returns.
 */
#include "platform/PlatformCertStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/PlatformDirectory.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformRandom.h"

namespace qv::platform {

// PrivateKey reports this name, and CryptAcquireContextA accepts only this name, an empty one, or
// none.
const char* const kCertProviderName = "QV Platform RSA Provider";

namespace certstore_detail {

// Keys loaded from PKCS#12 files live only in memory, under a container name of their own, as long
// as a certificate object or a provider context holds them.
struct MemoryKey;

// Loaded is false only for a state made by Certificate::Create that neither Load nor Import has
// filled yet; LoadedState raises E_UNEXPECTED for it. Thumb is the upper-case SHA-1 hex of exactly
// the bytes in Der.
struct CertState {
  bool Loaded = false;
  std::shared_ptr<X509> Cert;
  std::string Der;
  std::string Thumb;
  // For a store certificate this is "<location>\<store>\<thumbprint>"; for a PKCS#12 certificate
  // it is the "pfx:{...}" name of Key. OpenContainer resolves both forms.
  std::string Container;                 // empty: no private key
  // While any copy of this state holds Key, the pfx container keeps resolving in gMemoryKeys.
  std::shared_ptr<MemoryKey> Key;        // the key of a PKCS#12 certificate
  std::vector<std::shared_ptr<CertState>> Companions;  // the other certificates of its file
};

// Open fills every field. Location and Name hold the canonical values only after Open has
// succeeded.
struct StoreState {
  bool Open = false;
  bool Writable = false;
  int Location = 0;
  std::string Name;
};

// Holds the last walk made by Build, leaf first. The walk is kept even when Build returns false.
struct ChainState {
  std::vector<std::shared_ptr<CertState>> Certs;
};

}  // namespace certstore_detail

using certstore_detail::CertState;

namespace {

// ---- COM ----

thread_local int gComDepth = 0;

// ---- OpenSSL helpers ----

// Deleters of the library's objects for unique_ptr and shared_ptr.
template <auto FreeFunction>
struct Freer {
  // The deleter is a template over T, so one Freer type serves both unique_ptr and shared_ptr of
  // that object type.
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

// MD4 and the PBE ciphers of older PKCS#12 files live in the legacy provider. The fallback default
// provider stays, so loading it changes nothing for other users of the library. It is held until the
// process ends and let go before the library's own cleanup, which is registered before it.
class LegacyAlgorithms {
public:
  // provider_ is null when the legacy module cannot load. The destructor then does nothing, and
  // fetching MD4 in CryptCreateHash fails with NTE_BAD_ALGID.
  LegacyAlgorithms() : provider_(OSSL_PROVIDER_try_load(nullptr, "legacy", 1)) {}
  ~LegacyAlgorithms() {
    if (provider_) OSSL_PROVIDER_unload(provider_);
  }
  LegacyAlgorithms(const LegacyAlgorithms&) = delete;
  LegacyAlgorithms& operator=(const LegacyAlgorithms&) = delete;

private:
  OSSL_PROVIDER* provider_;
};

// A function-local static is built once, on the first PKCS#12 load or hash creation, and C++ makes
// that initialisation thread-safe.
void NeedLegacyAlgorithms() { static LegacyAlgorithms legacy; }

// Bytes that held key material are overwritten before they are freed.
void Cleanse(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// Writes two digits per byte, high nibble first. For example, bytes 3A 0F give "3A0F".
std::string UpperHex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Forty hex digits in either case are accepted. OpenContainer additionally rejects lower case,
// because thumbprints from Sha1Hex are always upper case.
bool IsThumbprintText(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), IsHexDigit);
}

std::string Sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Returns an empty string when digesting fails, which can never equal a 40-digit file name or
  // thumbprint.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  return UpperHex(digest, size);
}

// ---- Windows-1252 text ----

// Bytes 80 to 9F; the five the code page leaves undefined map to the control of the same number.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Treats each byte as one code point, so each byte yields one to three UTF-8 bytes. For example,
// 0xE9 gives C3 A9, and 0x80 goes through the table to U+20AC and gives E2 82 AC.
std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const uint32_t cp = c >= 0x80 && c < 0xA0 ? kHighControls[c - 0x80] : c;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The inverse of the byte mapping. Code points below 0x80 and from 0xA0 to 0xFF are their own
// byte; 0x80 to 0x9F map back only through the table.
char AnsiCharOf(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

// Characters without a Windows-1252 byte, and broken sequences, become "?".
std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Reads the number of continuation bytes from the lead byte's pattern. A stray continuation
    // byte or a lead of F8 and above gives -1.
    const int extra = lead < 0x80            ? 0
                      : (lead & 0xE0) == 0xC0 ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                                              : -1;
    // A sequence whose continuation bytes would run past the end is broken. Only its lead byte
    // becomes "?", and scanning resumes at the next byte.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
      out += '?';
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // continuations. For example, C3 A9 gives 3 << 6 | 0x29 = 0xE9.
    uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // A bad continuation replaces only the lead byte, so the bytes that follow are read again as
    // leads. For example, C3 41 gives "?A".
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    out += AnsiCharOf(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// ---- base64 ----

std::string Base64Lines(std::string_view bytes) {
  // Produces lines of 64 characters, each ending in CRLF, including the last line. For example,
  // 100 bytes become 136 characters, split into lines of 64, 64 and 8. Empty input gives an empty
  // string.
  std::string flat(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(flat.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  flat.resize(static_cast<size_t>(std::max(n, 0)));
  std::string out;
  for (size_t at = 0; at < flat.size(); at += 64) {
    out.append(flat, at, 64);
    out += "\r\n";
  }
  return out;
}

// Base64 with any white space; nullopt for any other character or a broken text.
std::optional<std::string> DecodeBase64Text(std::string_view text) {
  std::string flat;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
    flat += c;
  }
  // A text of only white space, or one whose length is not a multiple of four, is rejected, so
  // StateOfEncoded then returns nullptr.
  if (flat.empty() || flat.size() % 4 != 0) return std::nullopt;
  std::string out(flat.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(flat.data()), static_cast<int>(flat.size()));
  // The decoder returns -1 for input it cannot decode. For example, "QUI=" decodes to 3 counted
  // bytes, and dropping the one padding byte leaves "AB".
  if (n < 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  // The block decoder counts the padding as bytes.
  if (flat.ends_with("==")) size -= 2;
  else if (flat.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

// ---- errors ----

[[noreturn]] void Raise(uint32_t code) {
  // Unknown codes keep the generic text. The EComError always carries the code, which callers can
  // compare against.
  const char* message = "Unspecified error.";
  switch (code) {
    case CO_E_NOTINITIALIZED: message = "CoInitialize has not been called."; break;
    case E_UNEXPECTED: message = "The object has not been initialized."; break;
    case E_ACCESSDENIED: message = "Access is denied."; break;
    case E_INVALIDARG: message = "The parameter is incorrect."; break;
    case E_FILE_NOT_FOUND: message = "The system cannot find the file specified."; break;
    case E_INVALID_PASSWORD: message = "The specified network password is not correct."; break;
    case CRYPT_E_NOT_FOUND: message = "Cannot find object or property."; break;
    case CRYPT_E_ASN1_BADTAG: message = "ASN1 bad tag value met."; break;
    case NTE_NO_KEY: message = "Key does not exist."; break;
    case NTE_BAD_KEYSET: message = "Keyset does not exist."; break;
    default: break;
  }
  throw EComError(code, message);
}

void NeedCom() {
  // The depth is per thread, so a ComInitialize call on one thread does not satisfy a Create call
  // on another.
  if (gComDepth <= 0) Raise(CO_E_NOTINITIALIZED);
}

// ---- certificates ----

// The certificate of exactly these DER bytes, or none.
std::shared_ptr<X509> ParseDer(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return nullptr;
  // Bytes left after the certificate reject the input, so a thumbprint taken over Der describes
  // the certificate alone.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return std::shared_ptr<X509>(x, X509Free());
}

// The SHA-1 is taken over exactly the bytes that are stored. Taking der by value lets callers move
// their buffer in.
std::shared_ptr<CertState> StateOfDer(std::string der) {
  std::shared_ptr<X509> cert = ParseDer(der);
  if (!cert) return nullptr;
  auto state = std::make_shared<CertState>();
  state->Loaded = true;
  state->Cert = std::move(cert);
  state->Thumb = Sha1Hex(der);
  state->Der = std::move(der);
  return state;
}

std::shared_ptr<CertState> StateOfX509(X509* cert) {
  unsigned char* buf = nullptr;
  const int n = i2d_X509(cert, &buf);
  // Re-encodes to DER so that Der and Thumb match what StateOfDer would give for that encoding.
  if (n <= 0) return nullptr;
  std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return StateOfDer(std::move(der));
}

// A certificate as PEM, DER or base64 bytes.
std::shared_ptr<CertState> StateOfEncoded(std::string_view data) {
  // Tried in this order: a PEM marker anywhere means only the first PEM certificate is read;
  // otherwise raw DER; then base64 after white space is stripped.
  if (data.find("-----BEGIN") != std::string_view::npos) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) return nullptr;
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return cert ? StateOfX509(cert.get()) : nullptr;
  }
  if (auto state = StateOfDer(std::string(data))) return state;
  if (std::optional<std::string> der = DecodeBase64Text(data)) return StateOfDer(std::move(*der));
  return nullptr;
}

std::string EntryText(X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  // The entry's string is converted to UTF-8 and then to Windows-1252, with "?" for characters
  // that have no byte. An empty string means the conversion failed.
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (n < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return Utf8ToAnsi(text);
}

std::string SimpleName(const X509_NAME* name) {
  if (!name) return {};
  // Takes the first attribute found in the order CN, OU, O, email. Failing all of those, it takes
  // the name's first entry of any type; a name with no entries gives an empty string.
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at >= 0) return EntryText(X509_NAME_get_entry(name, at));
  }
  if (X509_NAME_entry_count(name) > 0) return EntryText(X509_NAME_get_entry(name, 0));
  return {};
}

// ---- stores ----

constexpr std::array<const char*, 4> kStoreNames = {"MY", "ROOT", "CA", "Other People"};

std::optional<std::string> CanonicalStoreName(std::string_view name) {
  // An empty name means "MY". Matching ignores case and returns the list's spelling, so "root"
  // becomes "ROOT". Unknown names give nullopt.
  if (name.empty()) return std::string("MY");
  for (const char* known : kStoreNames)
    if (EqualTextIgnoreCase(name, known)) return std::string(known);
  return std::nullopt;
}

const char* LocationFolder(int location) {
  if (location == kStoreLocationUser) return "CurrentUser";
  if (location == kStoreLocationMachine) return "LocalMachine";
  return nullptr;
}

// The inverse of LocationFolder. Any other folder gives 0, which OpenContainer treats as invalid.
int LocationOfFolder(std::string_view folder) {
  if (folder == "CurrentUser") return kStoreLocationUser;
  if (folder == "LocalMachine") return kStoreLocationMachine;
  return 0;
}

std::string StoresRoot() {
  // Falls back to a fixed path when the known folder is unavailable, and makes sure exactly one
  // backslash ends the root.
  std::string root = KnownFolderPath(17).value_or("C:\\ProgramData\\");
  if (root.empty() || root.back() != '\\') root += '\\';
  return root + "CertificateStores\\";
}

// The folder of this machine behind a store, ending in "/".
std::string HostStoreFolder(int location, const std::string& name) {
  // CertStoreFolder raises E_INVALIDARG for an unknown location or store. A Windows path with no
  // host equivalent raises E_ACCESSDENIED here.
  std::optional<std::string> host = ToHostPath(CertStoreFolder(location, name));
  if (!host) Raise(E_ACCESSDENIED);
  if (host->back() != '/') *host += '/';
  return *host;
}

std::string ContainerOf(int location, const std::string& name, const std::string& thumb) {
  // Callers pass the canonical store name and Sha1Hex's upper-case thumbprint, so the result
  // passes every check in OpenContainer.
  return std::string(LocationFolder(location)) + "\\" + name + "\\" + thumb;
}

// AT_EACCESS checks with the effective user and group IDs rather than the real ones.
bool EffectiveAccess(const std::string& path, int mode) { return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

// Size caps passed to ReadWholeFile: 1 MiB for a certificate, 64 KiB for a key, and 16 MiB for a
// file given to Load.
constexpr uint64_t kMaxCertificateFile = 1 << 20;
constexpr uint64_t kMaxKeyFile = 1 << 16;
constexpr uint64_t kMaxLoadedFile = 16 << 20;

// The certificates of a store folder, in the order of their file names. A file whose name is not the
// thumbprint of its content is left out, so a name always says what the file holds.
std::vector<std::shared_ptr<CertState>> ReadStore(int location, const std::string& name) {
  const std::string folder = CertStoreFolder(location, name);
  const std::string host = HostStoreFolder(location, name);
  std::vector<std::shared_ptr<CertState>> certs;
  for (const DirectoryEntry& entry : FindFiles(folder + "*.cer")) {
    // 44 characters is 40 hex digits plus ".cer". Folders and any other names are skipped before
    // the file is read.
    if (entry.IsFolder || entry.Name.size() != 44 || !IsThumbprintText(std::string_view(entry.Name).substr(0, 40)))
      continue;
    std::string der;
    if (!ReadWholeFile(host + entry.Name, der, kMaxCertificateFile)) continue;
    std::shared_ptr<CertState> state = StateOfDer(std::move(der));
    // The comparison is exact, so a file named with lower-case digits never matches the upper-case
    // Thumb and is skipped.
    if (!state || entry.Name != state->Thumb + ".cer") continue;
    // Only the existence of the key file is checked here. Whether the key matches the certificate
    // is checked later, when OpenContainer reads it.
    if (FileExists(host + state->Thumb + ".key")) state->Container = ContainerOf(location, name, state->Thumb);
    certs.push_back(std::move(state));
  }
  return certs;
}

}  // namespace

namespace certstore_detail {

// Registered in gMemoryKeys through a weak_ptr only, so the EVP_PKEY is freed when the last
// CertState or ProvContext holding this object lets it go.
struct MemoryKey {
  std::string Container;
  std::shared_ptr<EVP_PKEY> Key;
  ~MemoryKey();
};

}  // namespace certstore_detail

namespace {

using certstore_detail::MemoryKey;

// Registries outlive every object of the process, whatever order statics are destroyed in.
std::mutex& gKeyMutex = *new std::mutex;
std::map<std::string, std::weak_ptr<MemoryKey>>& gMemoryKeys = *new std::map<std::string, std::weak_ptr<MemoryKey>>;

// Takes ownership of key. The container name is "pfx:{" plus 16 random bytes as 32 hex digits
// grouped 8-4-4-4-12, then "}".
std::shared_ptr<MemoryKey> RegisterMemoryKey(EVP_PKEY* key) {
  std::array<uint8_t, 16> guid{};
  if (!NewGuid(guid)) Raise(NTE_FAIL);
  const std::string hex = UpperHex(guid.data(), guid.size());
  auto memory = std::make_shared<MemoryKey>();
  memory->Container = "pfx:{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                      hex.substr(16, 4) + "-" + hex.substr(20) + "}";
  memory->Key = std::shared_ptr<EVP_PKEY>(key, PkeyFree());
  std::lock_guard lock(gKeyMutex);
  gMemoryKeys[memory->Container] = memory;
  return memory;
}

// The key of a container, with the provider's error when there is none.
std::shared_ptr<EVP_PKEY> OpenContainer(std::string_view container, uint32_t& error) {
  // NTE_BAD_KEYSET is the default. Only a key file that cannot be read because of EACCES or EPERM
  // changes it to ERROR_ACCESS_DENIED.
  error = NTE_BAD_KEYSET;
  if (container.starts_with("pfx:")) {
    // Declared before the lock: when another thread lets the key go meanwhile, this is its last
    // holder, and its teardown takes the lock.
    std::shared_ptr<MemoryKey> memory;
    std::lock_guard lock(gKeyMutex);
    auto at = gMemoryKeys.find(std::string(container));
    if (at == gMemoryKeys.end()) return nullptr;
    // An entry whose key has already been released gives nullptr, the same as a name that was
    // never registered.
    memory = at->second.lock();
    return memory ? memory->Key : nullptr;
  }
  // "<location>\<store>\<thumbprint>", each part checked, so no container name reaches another file.
  const size_t first = container.find('\\');
  const size_t second = first == std::string_view::npos ? first : container.find('\\', first + 1);
  // Fewer than two backslashes cannot name a store key, so an empty or null container ends here.
  if (second == std::string_view::npos) return nullptr;
  const int location = LocationOfFolder(container.substr(0, first));
  const std::string_view name = container.substr(first + 1, second - first - 1);
  const std::string_view thumb = container.substr(second + 1);
  const auto canonical = CanonicalStoreName(name);
  // Requires the exact canonical store spelling and 40 upper-case hex digits, so only
  // "CurrentUser\ROOT\<THUMB>"-shaped names reach the file system.
  if (!location || !canonical || *canonical != name || !IsThumbprintText(thumb) ||
      std::any_of(thumb.begin(), thumb.end(), [](char c) { return c >= 'a' && c <= 'f'; }))
    return nullptr;
  std::string host;
  try {
    host = HostStoreFolder(location, *canonical);
  } catch (const EComError&) {
    return nullptr;
  }
  std::string keyBytes;
  if (!ReadWholeFile(host + std::string(thumb) + ".key", keyBytes, kMaxKeyFile)) {
    if (errno == EACCES || errno == EPERM) error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(keyBytes.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(keyBytes.size())));
  // The raw key bytes are overwritten as soon as they are parsed, whether or not parsing
  // succeeded.
  Cleanse(keyBytes);
  if (!p8) return nullptr;
  std::shared_ptr<EVP_PKEY> key(EVP_PKCS82PKEY(p8.get()), PkeyFree());
  if (!key) return nullptr;
  // The key must belong to the certificate whose name it carries.
  std::string der;
  if (!ReadWholeFile(host + std::string(thumb) + ".cer", der, kMaxCertificateFile)) return nullptr;
  std::shared_ptr<X509> cert = ParseDer(der);
  // The key is returned only when the .cer file's SHA-1 equals the name in the container and its
  // public key equals the private key's.
  if (!cert || Sha1Hex(der) != thumb || EVP_PKEY_eq(key.get(), X509_get0_pubkey(cert.get())) != 1) return nullptr;
  return key;
}

CertState& LoadedState(const std::shared_ptr<CertState>& state) {
  // A null state or an unfilled state from Create raises E_UNEXPECTED, so every accessor below can
  // rely on Cert, Der and Thumb.
  if (!state || !state->Loaded) Raise(E_UNEXPECTED);
  return *state;
}

// Writes the key as "<thumbprint>.key": a new owner-only file, flushed, then renamed into place.
void WriteKeyFile(const std::string& host, const std::string& thumb, EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key));
  unsigned char* buf = nullptr;
  const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &buf) : 0;
  if (n <= 0) Raise(NTE_BAD_KEY);
  std::string bytes(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  // The library's DER buffer is zeroed before it is freed, like the std::string copies that
  // Cleanse handles.
  OPENSSL_clear_free(buf, static_cast<size_t>(n));

  const std::string target = host + thumb + ".key";
  const std::string tempBase = target + ".~new";
  int number = 1;
  // number goes in and comes back, and NumberedFileName(tempBase, number) rebuilds the path of the
  // file actually created. That path is later renamed or unlinked.
  FileHandle file = CreateExclusiveFile(tempBase, &number);
  if (!file.IsOpen()) {
    Cleanse(bytes);
    Raise(E_ACCESSDENIED);
  }
  const std::string temp = NumberedFileName(tempBase, number);
  // fsync runs before the rename, so the final name never points at a file whose bytes are not yet
  // on disk.
  const bool written = WriteAll(file, bytes) && fsync(file.Descriptor()) == 0;
  Cleanse(bytes);
  // On any failure the temporary file is removed and the existing key file is left untouched,
  // because only the rename replaces it.
  if (!file.Close() || !written || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    Raise(E_ACCESSDENIED);
  }
}

}  // namespace

certstore_detail::MemoryKey::~MemoryKey() {
  // Runs when the last holder lets go, so the entry's weak_ptr is expired by then. Erasing it
  // stops the name from resolving and keeps the map from growing.
  std::lock_guard lock(gKeyMutex);
  auto at = gMemoryKeys.find(Container);
  if (at != gMemoryKeys.end() && at->second.expired()) gMemoryKeys.erase(at);
}

// ---- COM ----

void ComInitialize() { ++gComDepth; }

// ComInitialize and ComUninitialize keep a per-thread nesting count. Extra Uninitialize calls are
// ignored, so the count never drops below zero.
void ComUninitialize() {
  if (gComDepth > 0) --gComDepth;
}

bool ComInitialized() { return gComDepth > 0; }

EComError::EComError(uint32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
EComError::~EComError() = default;

std::string CertStoreFolder(int location, std::string_view name) {
  // Gives the Windows path "<root><CurrentUser|LocalMachine>\<canonical store>\". An unknown
  // location or store raises E_INVALIDARG.
  const char* folder = LocationFolder(location);
  const std::optional<std::string> canonical = CanonicalStoreName(name);
  if (!folder || !canonical) Raise(E_INVALIDARG);
  return StoresRoot() + folder + "\\" + *canonical + "\\";
}

// ---- Certificate ----

Certificate Certificate::Create() {
  // Creates an empty, unloaded state. Load and Import fill it in place, so every copy of this
  // Certificate sees the result.
  NeedCom();
  return Certificate(std::make_shared<CertState>());
}

std::string Certificate::Thumbprint() const { return LoadedState(state_).Thumb; }

bool Certificate::HasPrivateKey() const { return !LoadedState(state_).Container.empty(); }

std::string Certificate::GetInfo(int infoType) const {
  const CertState& state = LoadedState(state_);
  if (infoType == kInfoSubjectSimpleName) return SimpleName(X509_get_subject_name(state.Cert.get()));
  if (infoType == kInfoIssuerSimpleName) return SimpleName(X509_get_issuer_name(state.Cert.get()));
  // Only the subject and issuer simple names are supported; any other infoType raises.
  Raise(E_INVALIDARG);
}

std::string Certificate::Export(int encoding) const {
  const CertState& state = LoadedState(state_);
  // Base64 comes as 64-character CRLF lines; binary returns the stored DER unchanged.
  if (encoding == kEncodeBase64) return Base64Lines(state.Der);
  if (encoding == kEncodeBinary) return state.Der;
  Raise(E_INVALIDARG);
}

CertPrivateKey Certificate::PrivateKey() const {
  const CertState& state = LoadedState(state_);
  if (state.Container.empty()) Raise(NTE_NO_KEY);
  // These are the values CryptAcquireContextA and CryptSignHashA expect: this provider,
  // PROV_RSA_FULL and AT_KEYEXCHANGE.
  return {state.Container, kCertProviderName, PROV_RSA_FULL, AT_KEYEXCHANGE};
}

void Certificate::Load(const std::string& windowsPath, std::string_view password) {
  if (!state_) Raise(E_UNEXPECTED);
  const std::optional<std::string> host = ToHostPath(windowsPath);
  std::string bytes;
  if (!host || !ReadWholeFile(*host, bytes, kMaxLoadedFile)) Raise(E_FILE_NOT_FOUND);

  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  // Input that is not PKCS#12 is read as a single certificate. It replaces the whole state,
  // dropping any key, container and companions.
  if (!p12) {
    std::shared_ptr<CertState> plain = StateOfEncoded(bytes);
    if (!plain) Raise(CRYPT_E_ASN1_BADTAG);
    *state_ = std::move(*plain);
    return;
  }
  NeedLegacyAlgorithms();
  // The password is taken as Windows-1252 and converted to UTF-8 for the library. Cleanse erases
  // the copy once parsing is done.
  std::string utf8 = AnsiToUtf8(password);
  // Files protected by an empty password may have been made with none at all.
  const bool macPresent = PKCS12_mac_present(p12.get()) == 1;
  // With an empty password, a MAC made with a null password is also accepted.
  const bool macMatches = macPresent && (PKCS12_verify_mac(p12.get(), utf8.c_str(), -1) == 1 ||
                                         (utf8.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1));
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawOthers = nullptr;
  // The contents are parsed only when there is no MAC or the MAC matched, so a wrong password with
  // a MAC never reaches decryption.
  const bool parsed = (!macPresent || macMatches) &&
                      PKCS12_parse(p12.get(), utf8.c_str(), &rawKey, &rawCert, &rawOthers) == 1;
  Cleanse(utf8);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(rawKey);
  std::unique_ptr<X509, X509Free> cert(rawCert);
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> others(
      rawOthers, [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
  // Without a MAC, a wrong password shows only as contents that do not decrypt.
  if (!parsed) Raise(macPresent && macMatches ? CRYPT_E_ASN1_BADTAG : E_INVALID_PASSWORD);

  std::vector<std::shared_ptr<CertState>> companions;
  for (int i = 0; others && i < sk_X509_num(others.get()); ++i)
    if (auto companion = StateOfX509(sk_X509_value(others.get(), i))) companions.push_back(std::move(companion));
  std::shared_ptr<CertState> loaded;
  // Without a main certificate, the first companion stands in for it, and the other certificates
  // remain its companions.
  if (cert) {
    loaded = StateOfX509(cert.get());
  } else if (!companions.empty()) {
    loaded = companions.front();
    companions.erase(companions.begin());
    key.reset();  // a key without its certificate belongs to nothing we hand out
  }
  if (!loaded) Raise(CRYPT_E_NOT_FOUND);
  // Copies the loaded state, because StateOfX509 builds a fresh state without companions or key.
  CertState next = *loaded;
  next.Companions = std::move(companions);
  if (key) {
    // Ownership of the key passes to the registry object; next.Key keeps the container resolvable.
    next.Key = RegisterMemoryKey(key.release());
    next.Container = next.Key->Container;
  }
  *state_ = std::move(next);
}

void Certificate::Import(std::string_view data) {
  // Like Load for a non-PKCS#12 file: the whole state is replaced, including any key or companions
  // it had.
  if (!state_) Raise(E_UNEXPECTED);
  std::shared_ptr<CertState> imported = StateOfEncoded(data);
  if (!imported) Raise(CRYPT_E_ASN1_BADTAG);
  *state_ = std::move(*imported);
}

// ---- CertCollection ----

Certificate CertCollection::Item(int index) const {
  // The index is one-based, so it runs from 1 to Count(); anything else raises E_INVALIDARG.
  if (index < 1 || index > Count()) Raise(E_INVALIDARG);
  return items_[static_cast<size_t>(index - 1)];
}

CertCollection CertCollection::Find(int findType, std::string_view criteria) const {
  // Only SHA-1 search with exactly 40 hex digits is supported. Matching ignores case, and items
  // without a state are skipped.
  if (findType != kFindSha1Hash || !IsThumbprintText(criteria)) Raise(E_INVALIDARG);
  CertCollection found;
  for (const Certificate& item : items_)
    if (item.state_ && EqualTextIgnoreCase(item.state_->Thumb, criteria)) found.items_.push_back(item);
  return found;
}

// ---- CertStore ----

CertStore CertStore::Create() {
  // The new store is not open; Certificates and Add raise E_UNEXPECTED until Open succeeds.
  NeedCom();
  CertStore store;
  store.state_ = std::make_shared<certstore_detail::StoreState>();
  return store;
}

void CertStore::Open(int location, std::string_view name, int mode) {
  if (!state_) Raise(E_UNEXPECTED);
  // CertStoreFolder has already raised for an unknown name, so CanonicalStoreName's optional is
  // set on the next lines.
  if (!LocationFolder(location) || mode < kStoreOpenReadOnly || mode > kStoreOpenMaximumAllowed) Raise(E_INVALIDARG);
  const std::string folder = CertStoreFolder(location, name);
  const std::string host = HostStoreFolder(location, *CanonicalStoreName(name));
  // Open is cleared first, so a reopen that raises leaves the store closed instead of open under
  // its old settings.
  state_->Open = false;

  bool writable = false;
  if (mode != kStoreOpenReadOnly) {
    // Modes other than read-only try to create the folder and need read, write and search access.
    // Only kStoreOpenReadWrite raises when that fails; other modes fall back to reading.
    writable = CreateFolderTree(folder) && EffectiveAccess(host, R_OK | W_OK | X_OK);
    if (!writable && mode == kStoreOpenReadWrite) Raise(E_ACCESSDENIED);
  }
  if (!writable) {
    struct stat st {};
    if (stat(host.c_str(), &st) == 0) {
      // When reading, an existing path must be a searchable, readable folder. A missing folder is
      // accepted, and ReadStore then finds no certificates.
      if (!S_ISDIR(st.st_mode) || !EffectiveAccess(host, R_OK | X_OK)) Raise(E_ACCESSDENIED);
    } else if (errno != ENOENT) {
      Raise(E_ACCESSDENIED);
    }
  }
  state_->Open = true;
  state_->Writable = writable;
  state_->Location = location;
  state_->Name = *CanonicalStoreName(name);
}

CertCollection CertStore::Certificates() const {
  // The folder is read again on every call, so files changed since Open show up. Each item gets a
  // state of its own.
  if (!state_ || !state_->Open) Raise(E_UNEXPECTED);
  CertCollection all;
  for (auto& state : ReadStore(state_->Location, state_->Name)) all.items_.push_back(Certificate(std::move(state)));
  return all;
}

void CertStore::Add(const Certificate& certificate) {
  if (!state_ || !state_->Open) Raise(E_UNEXPECTED);
  // Adding needs an open, writable store and a loaded certificate. Adding the same certificate
  // again overwrites both of its files.
  if (!state_->Writable) Raise(E_ACCESSDENIED);
  const CertState& cert = LoadedState(certificate.state_);
  const std::string host = HostStoreFolder(state_->Location, state_->Name);
  // The key is copied from wherever its container lives, in memory or another store, into this
  // store. A failure raises before the certificate file is written.
  if (!cert.Container.empty()) {
    uint32_t error = 0;
    std::shared_ptr<EVP_PKEY> key = OpenContainer(cert.Container, error);
    if (!key) Raise(error == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : NTE_BAD_KEYSET);
    WriteKeyFile(host, cert.Thumb, key.get());
  }
  if (ReplaceFileContent(host + cert.Thumb + ".cer", cert.Der) != WriteResult::Written) Raise(E_ACCESSDENIED);
}

void CertStore::Close() {
  // Only the flag is cleared; the store needs Open again before further use.
  if (state_) state_->Open = false;
}

// ---- CertChain ----

CertChain CertChain::Create() {
  NeedCom();
  CertChain chain;
  chain.state_ = std::make_shared<certstore_detail::ChainState>();
  return chain;
}

bool CertChain::Build(const Certificate& certificate) {
  // The pool holds the leaf's PKCS#12 companions first, then every store of both locations in the
  // order CA, ROOT, MY, Other People. Stores that raise are skipped.
  if (!state_) Raise(E_UNEXPECTED);
  const std::shared_ptr<CertState>& leaf = certificate.state_;
  LoadedState(leaf);

  struct Candidate {
    std::shared_ptr<CertState> Cert;
    bool InRoot;
  };
  std::vector<Candidate> pool;
  for (const auto& companion : leaf->Companions) pool.push_back({companion, false});
  for (int location : {kStoreLocationUser, kStoreLocationMachine})
    for (const char* name : {"CA", "ROOT", "MY", "Other People"}) {
      try {
        for (auto& state : ReadStore(location, name)) pool.push_back({std::move(state), std::strcmp(name, "ROOT") == 0});
      } catch (const EComError&) {
      }
    }

  // Walks of more than this many certificates are taken for loops.
  constexpr size_t kMaxChainLength = 32;
  // seen starts with the leaf, so no certificate, compared by thumbprint, enters the chain twice.
  // The chain length cap stops any remaining loop.
  std::vector<std::shared_ptr<CertState>> chain{leaf};
  std::set<std::string> seen{leaf->Thumb};
  while (chain.size() < kMaxChainLength) {
    X509* current = chain.back()->Cert.get();
    // A certificate that names itself as its issuer ends the walk.
    if (X509_check_issued(current, current) == X509_V_OK) break;
    const Candidate* issuer = nullptr;
    for (const Candidate& candidate : pool) {
      X509* c = candidate.Cert->Cert.get();
      // The first unused candidate that names current's issuer and whose public key verifies
      // current's signature is taken, so pool order decides ties.
      if (seen.count(candidate.Cert->Thumb) || X509_check_issued(c, current) != X509_V_OK) continue;
      EVP_PKEY* key = X509_get0_pubkey(c);
      if (key && X509_verify(current, key) == 1) {
        issuer = &candidate;
        break;
      }
    }
    if (!issuer) break;
    seen.insert(issuer->Cert->Thumb);
    chain.push_back(issuer->Cert);
  }
  state_->Certs = chain;

  X509* last = chain.back()->Cert.get();
  // Returns true only when the chain ends in a self-issued certificate whose thumbprint appears
  // among the ROOT stores' certificates in either location.
  if (X509_check_issued(last, last) != X509_V_OK) return false;
  return std::any_of(pool.begin(), pool.end(),
                     [&](const Candidate& c) { return c.InRoot && c.Cert->Thumb == chain.back()->Thumb; });
}

CertCollection CertChain::Certificates() const {
  if (!state_) Raise(E_UNEXPECTED);
  CertCollection all;
  for (const auto& state : state_->Certs) all.items_.push_back(Certificate(state));
  return all;
}

// ---- the crypto provider ----

namespace {

thread_local uint32_t gLastError = 0;

// Holding Key as a shared_ptr keeps a pfx key alive for the life of the context, even after its
// Certificate is gone.
struct ProvContext {
  std::shared_ptr<EVP_PKEY> Key;  // none for a verify-only context
  uint32_t KeySpec = 0;
};

// Finished becomes true the first time the value is taken; from then on CryptHashData fails with
// NTE_BAD_HASH_STATE. Context keeps the key alive for signing.
struct HashObject {
  uint32_t AlgId = 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> Ctx;
  bool Finished = false;
  std::string Value;
  std::shared_ptr<ProvContext> Context;
};

std::mutex& gHandleMutex = *new std::mutex;
// Contexts and hashes share one counter, starting at 0x1000 and stepping by 0x10. No live handle
// names both kinds, and 0, which the functions set on failure, is never issued.
uintptr_t gNextHandle = 0x1000;
std::map<uintptr_t, std::shared_ptr<ProvContext>>& gContexts = *new std::map<uintptr_t, std::shared_ptr<ProvContext>>;
std::map<uintptr_t, std::shared_ptr<HashObject>>& gHashes = *new std::map<uintptr_t, std::shared_ptr<HashObject>>;

bool Fail(uint32_t error) {
  // Records the error for CryptLastError on this thread and returns false, so callers can write
  // "return Fail(...)".
  gLastError = error;
  return false;
}

// Returns a copy of the shared_ptr, so the object stays alive for the caller even if another
// thread removes its handle after the lock is released.
template <class T>
std::shared_ptr<T> Lookup(const std::map<uintptr_t, std::shared_ptr<T>>& table, uintptr_t handle) {
  std::lock_guard lock(gHandleMutex);
  auto at = table.find(handle);
  return at == table.end() ? nullptr : at->second;
}

template <class T>
uintptr_t Enter(std::map<uintptr_t, std::shared_ptr<T>>& table, std::shared_ptr<T> object) {
  std::lock_guard lock(gHandleMutex);
  const uintptr_t handle = gNextHandle;
  gNextHandle += 0x10;
  table[handle] = std::move(object);
  return handle;
}

// Returns true only when the handle was present. An object still held by a call already running on
// another thread lives until that call ends.
template <class T>
bool Remove(std::map<uintptr_t, std::shared_ptr<T>>& table, uintptr_t handle) {
  std::lock_guard lock(gHandleMutex);
  return table.erase(handle) == 1;
}

struct HashAlgorithm {
  uint32_t AlgId;
  const char* Name;
  std::string_view DigestInfoPrefix;  // DER of the DigestInfo up to the digest bytes
};

using namespace std::string_view_literals;
const HashAlgorithm kHashAlgorithms[] = {
    {CALG_MD4, "MD4", "\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x04\x05\x00\x04\x10"sv},
    {CALG_MD5, "MD5", "\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10"sv},
    {CALG_SHA1, "SHA1", "\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14"sv},
};

// Only MD4, MD5 and SHA-1 are known. Any other ID gives null, which CryptCreateHash reports as
// NTE_BAD_ALGID.
const HashAlgorithm* FindHashAlgorithm(uint32_t algId) {
  for (const HashAlgorithm& a : kHashAlgorithms)
    if (a.AlgId == algId) return &a;
  return nullptr;
}

bool FinishHash(HashObject& hash) {
  // Finalises once and caches the value, so HP_HASHVAL and signing can both take it, in either
  // order and more than once.
  if (hash.Finished) return true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(hash.Ctx.get(), digest, &size) != 1) return false;
  hash.Value.assign(reinterpret_cast<char*>(digest), size);
  hash.Finished = true;
  return true;
}

// Follows the size-query convention. Null data sets length to the size needed and returns true; a
// buffer too small sets length and fails with ERROR_MORE_DATA. For example, a 20-byte value with
// length 16 gives length 20 and false.
bool HandOut(std::string_view bytes, uint8_t* data, uint32_t& length) {
  const uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (!data) {
    length = needed;
    return true;
  }
  if (length < needed) {
    length = needed;
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, bytes.data(), bytes.size());
  length = needed;
  return true;
}

std::string LittleEndian32(uint32_t value) {
  std::string out(4, '\0');
  // The least significant byte comes first, so 20 gives bytes 14 00 00 00.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

bool CryptAcquireContextA(HCryptProv& prov, const char* container, const char* provider, uint32_t provType,
                          uint32_t flags) {
  // Flags 0 opens a key container. CRYPT_VERIFYCONTEXT must come with no container and gives a
  // keyless context that can hash but not sign.
  prov = 0;
  if (provider && *provider && std::strcmp(provider, kCertProviderName) != 0) return Fail(NTE_KEYSET_NOT_DEF);
  if (provType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
  if (flags != 0 && flags != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
  auto context = std::make_shared<ProvContext>();
  if (flags == CRYPT_VERIFYCONTEXT) {
    if (container && *container) return Fail(NTE_BAD_FLAGS);
  } else {
    uint32_t error = 0;
    // A null container is treated as empty, which has no backslashes and so fails with
    // NTE_BAD_KEYSET.
    context->Key = OpenContainer(container ? container : "", error);
    if (!context->Key) return Fail(error);
    context->KeySpec = AT_KEYEXCHANGE;
  }
  prov = Enter(gContexts, std::move(context));
  return true;
}

bool CryptReleaseContext(HCryptProv prov, uint32_t flags) {
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  // Hashes created from the context keep working after it is released, because each holds the
  // context.
  return Remove(gContexts, prov) || Fail(ERROR_INVALID_HANDLE);
}

bool CryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags, HCryptHash& hash) {
  hash = 0;
  std::shared_ptr<ProvContext> context = Lookup(gContexts, prov);
  if (!context) return Fail(ERROR_INVALID_HANDLE);
  // Keyed hashes and all flags are rejected.
  if (key != 0) return Fail(NTE_BAD_KEY);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  const HashAlgorithm* algorithm = FindHashAlgorithm(algId);
  if (!algorithm) return Fail(NTE_BAD_ALGID);
  // The legacy provider is loaded first, because MD4 is fetched only through it.
  NeedLegacyAlgorithms();
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, algorithm->Name, nullptr));
  auto object = std::make_shared<HashObject>();
  object->Ctx.reset(EVP_MD_CTX_new());
  if (!md || !object->Ctx || EVP_DigestInit_ex(object->Ctx.get(), md.get(), nullptr) != 1) return Fail(NTE_BAD_ALGID);
  object->AlgId = algId;
  object->Context = std::move(context);
  hash = Enter(gHashes, std::move(object));
  return true;
}

bool CryptHashData(HCryptHash hash, const uint8_t* data, uint32_t length, uint32_t flags) {
  std::shared_ptr<HashObject> object = Lookup(gHashes, hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (object->Finished) return Fail(NTE_BAD_HASH_STATE);
  // A zero length with null data is accepted and changes nothing.
  if (length > 0 && !data) return Fail(ERROR_INVALID_PARAMETER);
  if (length > 0 && EVP_DigestUpdate(object->Ctx.get(), data, length) != 1) return Fail(NTE_FAIL);
  return true;
}

bool CryptGetHashParam(HCryptHash hash, uint32_t param, uint8_t* data, uint32_t& length, uint32_t flags) {
  std::shared_ptr<HashObject> object = Lookup(gHashes, hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  switch (param) {
    case HP_ALGID:
      // The algorithm ID and hash size are each handed out as four little-endian bytes.
      return HandOut(LittleEndian32(object->AlgId), data, length);
    case HP_HASHSIZE:
      return HandOut(LittleEndian32(static_cast<uint32_t>(EVP_MD_CTX_get_size(object->Ctx.get()))), data, length);
    case HP_HASHVAL:
      // Asking for the value finishes the hash, so no more data can be added afterwards.
      if (!FinishHash(*object)) return Fail(NTE_FAIL);
      return HandOut(object->Value, data, length);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

bool CryptSignHashA(HCryptHash hash, uint32_t keySpec, const char* /*description*/, uint32_t flags,
                    uint8_t* signature, uint32_t& length) {
  std::shared_ptr<HashObject> object = Lookup(gHashes, hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  EVP_PKEY* key = object->Context->Key.get();
  // keySpec must match the context's, which is always AT_KEYEXCHANGE for a keyed context; a
  // verify-only context has no key and fails here.
  if (!key || keySpec != object->Context->KeySpec) return Fail(NTE_NO_KEY);
  if (!EVP_PKEY_is_a(key, "RSA")) return Fail(NTE_BAD_KEY);
  const uint32_t size = static_cast<uint32_t>(EVP_PKEY_get_size(key));
  // A size query returns the modulus length before the hash is finished, so the caller can still
  // add data afterwards. For example, a 2048-bit key gives 256.
  if (!signature) {
    length = size;
    return true;
  }
  if (length < size) {
    length = size;
    return Fail(ERROR_MORE_DATA);
  }
  if (!FinishHash(*object)) return Fail(NTE_FAIL);
  // Signs the algorithm's DigestInfo prefix followed by the digest, with PKCS#1 v1.5 padding
  // applied by the library.
  const std::string digestInfo = std::string(FindHashAlgorithm(object->AlgId)->DigestInfoPrefix) + object->Value;

  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::string out(size, '\0');
  size_t outLength = out.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                    reinterpret_cast<const unsigned char*>(digestInfo.data()), digestInfo.size()) != 1)
    return Fail(NTE_FAIL);
  out.resize(outLength);
  // The signature is handed out with its bytes reversed, least significant byte first.
  std::reverse(out.begin(), out.end());
  return HandOut(out, signature, length);
}

bool CryptDestroyHash(HCryptHash hash) { return Remove(gHashes, hash) || Fail(ERROR_INVALID_HANDLE); }

// Returns the last failure recorded on this thread. Successful calls do not reset it.
uint32_t CryptLastError() { return gLastError; }

}  // namespace qv::platform
