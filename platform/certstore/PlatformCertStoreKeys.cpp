// Key containers: the key files of the stores and the keys of PKCS#12 files held in memory.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "platform/certstore/PlatformCertStoreParts.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"
#include "platform/PlatformRandom.h"

namespace qv::platform::certstore_detail {
namespace {

// Registries outlive every object of the process, whatever order statics are destroyed in.
std::mutex& gKeyMutex = *new std::mutex;
std::map<std::string, std::weak_ptr<MemoryKey>>& gMemoryKeys = *new std::map<std::string, std::weak_ptr<MemoryKey>>;

}  // namespace

std::string ContainerOf(int location, const std::string& name, const std::string& thumb) {
  return std::string(LocationFolder(location)) + "\\" + name + "\\" + thumb;
}

std::shared_ptr<MemoryKey> RegisterMemoryKey(EVP_PKEY* key) {
  std::array<uint8_t, 16> guid{};
  if (!NewGuid(guid)) Raise(NTE_FAIL);
  const std::string hex = hex::Encode(std::string_view(reinterpret_cast<const char*>(guid.data()), guid.size()));
  auto memory = std::make_shared<MemoryKey>();
  memory->Container = "pfx:{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                      hex.substr(16, 4) + "-" + hex.substr(20) + "}";
  memory->Key = std::shared_ptr<EVP_PKEY>(key, PkeyFree());
  std::lock_guard lock(gKeyMutex);
  gMemoryKeys[memory->Container] = memory;
  return memory;
}

std::shared_ptr<EVP_PKEY> OpenContainer(std::string_view container, uint32_t& error) {
  error = NTE_BAD_KEYSET;
  if (container.starts_with("pfx:")) {
    // Declared before the lock: when another thread lets the key go meanwhile, this is its last
    // holder, and its teardown takes the lock.
    std::shared_ptr<MemoryKey> memory;
    std::lock_guard lock(gKeyMutex);
    auto at = gMemoryKeys.find(std::string(container));
    if (at == gMemoryKeys.end()) return nullptr;
    memory = at->second.lock();
    return memory ? memory->Key : nullptr;
  }
  // "<location>\<store>\<thumbprint>", each part checked, so no container name reaches another file.
  const size_t first = container.find('\\');
  const size_t second = first == std::string_view::npos ? first : container.find('\\', first + 1);
  if (second == std::string_view::npos) return nullptr;
  const int location = LocationOfFolder(container.substr(0, first));
  const std::string_view name = container.substr(first + 1, second - first - 1);
  const std::string_view thumb = container.substr(second + 1);
  const auto canonical = CanonicalStoreName(name);
  if (!location || !canonical || *canonical != name || !IsThumbprintText(thumb) ||
      std::any_of(thumb.begin(), thumb.end(), [](char c) { return c >= 'a' && c <= 'f'; }))
    return nullptr;
  std::string folder;
  try {
    folder = MappedStoreFolder(location, *canonical);
  } catch (const EComError&) {
    return nullptr;
  }
  std::string keyBytes;
  FileError why = FileError::None;
  if (!ReadWholeFile(folder + std::string(thumb) + ".key", keyBytes, kMaxKeyFile, &why)) {
    if (why == FileError::AccessDenied) error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(keyBytes.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(keyBytes.size())));
  Cleanse(keyBytes);
  if (!p8) return nullptr;
  std::shared_ptr<EVP_PKEY> key(EVP_PKCS82PKEY(p8.get()), PkeyFree());
  if (!key) return nullptr;
  // The key must belong to the certificate whose name it carries.
  std::string der;
  if (!ReadWholeFile(folder + std::string(thumb) + ".cer", der, kMaxCertificateFile)) return nullptr;
  std::shared_ptr<X509> cert = ParseDer(der);
  if (!cert || Sha1Hex(der) != thumb || EVP_PKEY_eq(key.get(), X509_get0_pubkey(cert.get())) != 1) return nullptr;
  return key;
}

// A new owner-only file, flushed, then renamed into place, so a key file is never seen half written.
void WriteKeyFile(const std::string& folder, const std::string& thumb, EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key));
  unsigned char* buf = nullptr;
  const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &buf) : 0;
  if (n <= 0) Raise(NTE_BAD_KEY);
  std::string bytes(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_clear_free(buf, static_cast<size_t>(n));
  const WriteResult written = ReplaceFileContent(folder + thumb + ".key", bytes, FileAccess::OwnerOnly);
  Cleanse(bytes);
  if (written != WriteResult::Written) Raise(E_ACCESSDENIED);
}

MemoryKey::~MemoryKey() {
  std::lock_guard lock(gKeyMutex);
  auto at = gMemoryKeys.find(Container);
  if (at != gMemoryKeys.end() && at->second.expired()) gMemoryKeys.erase(at);
}

}  // namespace qv::platform::certstore_detail
