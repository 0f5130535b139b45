/*
 * Binds the crypto library loaded at run time. A table of rows maps each entry name to one export
 * and to the slot that receives it in CryptoEntries. LoadCryptoLibrary unloads, loads the file and
 * resolves every entry in table order. It then reads the version, initialises the algorithms,
 * loads the legacy and default providers and seeds the generator. An entry takes effect only when
 * all of its exports resolve. Otherwise its slots stay null, its name is appended to
 * CryptoMissingEntries and the state drops to clsPartial. Missing IDEA getters fall back to the
 * libgcrypt cipher through BuiltInCiphers.
 */
#include "crypto/UnitLibEay32.h"

#include <type_traits>
#include <vector>

#include "common/UnitListUtils.h"
#include "crypto/UnitIdea.h"
#include "platform/PlatformRandom.h"

namespace qv {

platform::TLibraryHandle CryptoLibraryHandle = nullptr;
uint8_t CryptoLoadState = clsNotLoaded;
std::string CryptoVersion;
std::string CryptoMissingEntries;
// Zero-initialised, so every entry point is null before the first load.
constinit TCryptoEntries CryptoEntries = {};

namespace {

#ifndef QV_CRYPTO_LIBRARY_FILE
#define QV_CRYPTO_LIBRARY_FILE "libcrypto.so.3"
#endif

std::string LibraryFileSetting = QV_CRYPTO_LIBRARY_FILE;

// The name that callers may pass to mean the configured file.
constexpr std::string_view kSystemLibraryName = "qvCrypto.dll";
constexpr int kSeedBytes = 5000;

// OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG: what the
// all-algorithms initialisation with configuration did before it became a macro.
constexpr uint64_t kInitAllAlgorithmsConf = 0x04 | 0x08 | 0x40;

// Blowfish, single DES, DESX, CAST5 and MD4 live in the legacy provider; loading any provider
// turns off the implicit default one, so both are loaded.
TOsslProvider* LegacyProvider = nullptr;
TOsslProvider* DefaultProvider = nullptr;

// Indexed by cipher row, in the same order as CipherNames. IsIdeaRow depends on the three IDEA
// getters sitting at 13, 14 and 15.
const char* const kCipherGetterNames[kCipherCount] = {
    "EVP_bf_cbc",       "EVP_bf_ecb",       "EVP_bf_ofb",       "EVP_des_cbc",
    "EVP_des_ecb",      "EVP_des_ofb",      "EVP_des_ede_cbc",  "EVP_des_ede_ecb",
    "EVP_des_ede_ofb",  "EVP_des_ede3_cbc", "EVP_des_ede3_ecb", "EVP_des_ede3_ofb",
    "EVP_desx_cbc",     "EVP_idea_cbc",     "EVP_idea_ecb",     "EVP_idea_ofb",
    "EVP_cast5_cbc",    "EVP_cast5_ecb",    "EVP_cast5_ofb",    "EVP_aes_128_cbc",
    "EVP_aes_128_ecb",  "EVP_aes_128_ofb",  "EVP_aes_192_cbc",  "EVP_aes_192_ecb",
    "EVP_aes_192_ofb",  "EVP_aes_256_cbc",  "EVP_aes_256_ecb",  "EVP_aes_256_ofb",
};

// Indexed by hash type, in the order kMd5 to kRipemd160.
const char* const kDigestGetterNames[kHashTypeCount] = {
    "EVP_md5",    "EVP_sha1",   "EVP_md2",    "EVP_md4",       "EVP_sha224",
    "EVP_sha256", "EVP_sha384", "EVP_sha512", "EVP_ripemd160",
};

// One export of an entry. Entries that the current library removed or renamed are bound to their
// equivalents, under the entry's own name:
//
//   entry                             bound to
//   OPENSSL_add_all_algorithms_conf   OPENSSL_init_crypto (ciphers, digests, configuration),
//                                     OSSL_PROVIDER_load and OSSL_PROVIDER_unload (legacy, default)
//   SSLeay_version                    OpenSSL_version
//   RAND_seed                         RAND_add (no entropy credited)
//   EVP_CIPHER_CTX_cleanup            EVP_CIPHER_CTX_new and EVP_CIPHER_CTX_free (opaque contexts)
//   EVP_MD_CTX_create                 EVP_MD_CTX_new
//   EVP_MD_CTX_destroy                EVP_MD_CTX_free
//   EVP_idea_cbc, _ecb, _ofb          the library's when it has them, else the built-in IDEA
struct TEntryExport {
  // Rows that share this name form one entry, resolved all or nothing.
  std::string_view Entry;
  const char* Export;
  // Set for rows bound to a named CryptoEntries member. It is null for getter rows, which use
  // Cipher or Digest as their slot index instead.
  void (*Assign)(void* Address);
  int Cipher = -1;
  int Digest = -1;
};

// Casts the untyped address to the exact pointer type of the member and stores it there.
template <auto Member>
void AssignEntry(void* Address) {
  using F = std::remove_reference_t<decltype(CryptoEntries.*Member)>;
  CryptoEntries.*Member = reinterpret_cast<F>(Address);
}

template <auto Member>
TEntryExport Plain(std::string_view Entry, const char* Export) {
  return {Entry, Export, &AssignEntry<Member>};
}

// Built once. Its order is the resolution order, and the rows of one entry must stay adjacent,
// because CryptoEntryNames drops a name only when it repeats the one before it.
const std::vector<TEntryExport>& EntryExports() {
  static const std::vector<TEntryExport> table = [] {
    using E = TCryptoEntries;
    std::vector<TEntryExport> t = {
        Plain<&E::OPENSSL_init_crypto>("OPENSSL_add_all_algorithms_conf", "OPENSSL_init_crypto"),
        Plain<&E::OSSL_PROVIDER_load>("OPENSSL_add_all_algorithms_conf", "OSSL_PROVIDER_load"),
        Plain<&E::OSSL_PROVIDER_unload>("OPENSSL_add_all_algorithms_conf", "OSSL_PROVIDER_unload"),
        Plain<&E::OpenSSL_version>("SSLeay_version", "OpenSSL_version"),
        Plain<&E::RAND_add>("RAND_seed", "RAND_add"),
        Plain<&E::RSA_new>("RSA_new", "RSA_new"),
        Plain<&E::RSA_free>("RSA_free", "RSA_free"),
        Plain<&E::RSA_size>("RSA_size", "RSA_size"),
        Plain<&E::d2i_RSAPublicKey>("d2i_RSAPublicKey", "d2i_RSAPublicKey"),
        Plain<&E::d2i_RSAPrivateKey>("d2i_RSAPrivateKey", "d2i_RSAPrivateKey"),
        Plain<&E::RSA_public_encrypt>("RSA_public_encrypt", "RSA_public_encrypt"),
        Plain<&E::RSA_public_decrypt>("RSA_public_decrypt", "RSA_public_decrypt"),
        Plain<&E::RSA_private_encrypt>("RSA_private_encrypt", "RSA_private_encrypt"),
        Plain<&E::RSA_private_decrypt>("RSA_private_decrypt", "RSA_private_decrypt"),
        Plain<&E::EVP_CipherInit_ex>("EVP_CipherInit_ex", "EVP_CipherInit_ex"),
        Plain<&E::EVP_CipherUpdate>("EVP_CipherUpdate", "EVP_CipherUpdate"),
        Plain<&E::EVP_CipherFinal_ex>("EVP_CipherFinal_ex", "EVP_CipherFinal_ex"),
        Plain<&E::EVP_CIPHER_CTX_new>("EVP_CIPHER_CTX_cleanup", "EVP_CIPHER_CTX_new"),
        Plain<&E::EVP_CIPHER_CTX_free>("EVP_CIPHER_CTX_cleanup", "EVP_CIPHER_CTX_free"),
    };
    // One row per cipher getter, with the entry name equal to the export name.
    for (int i = 0; i < kCipherCount; ++i)
      t.push_back({kCipherGetterNames[i], kCipherGetterNames[i], nullptr, i, -1});
    t.push_back(Plain<&E::EVP_MD_CTX_new>("EVP_MD_CTX_create", "EVP_MD_CTX_new"));
    t.push_back(Plain<&E::EVP_MD_CTX_free>("EVP_MD_CTX_destroy", "EVP_MD_CTX_free"));
    t.push_back(Plain<&E::EVP_DigestInit_ex>("EVP_DigestInit_ex", "EVP_DigestInit_ex"));
    t.push_back(Plain<&E::EVP_DigestUpdate>("EVP_DigestUpdate", "EVP_DigestUpdate"));
    t.push_back(Plain<&E::EVP_DigestFinal_ex>("EVP_DigestFinal_ex", "EVP_DigestFinal_ex"));
    for (int i = 0; i < kHashTypeCount; ++i)
      t.push_back({kDigestGetterNames[i], kDigestGetterNames[i], nullptr, -1, i});
    return t;
  }();
  return table;
}

// Writes Address into the row's slot. With nullptr it clears that slot.
void AssignExport(const TEntryExport& Row, void* Address) {
  if (Row.Assign)
    Row.Assign(Address);
  else if (Row.Cipher >= 0)
    CryptoEntries.CipherGetters[Row.Cipher] = reinterpret_cast<TCipherGetter>(Address);
  else
    CryptoEntries.DigestGetters[Row.Digest] = reinterpret_cast<TDigestGetter>(Address);
}

bool IsIdeaRow(const TEntryExport& Row) { return Row.Cipher >= 13 && Row.Cipher <= 15; }

}  // namespace

// Collapses runs of equal names, so an entry with three rows is listed once.
std::span<const std::string_view> CryptoEntryNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const TEntryExport& row : EntryExports())
      if (n.empty() || n.back() != row.Entry) n.push_back(row.Entry);
    return n;
  }();
  return names;
}

std::string CryptoLibraryFile() { return LibraryFileSetting; }

void SetCryptoLibraryFile(std::string_view FileName) { LibraryFileSetting = FileName; }

// Clears every slot of the entry first, then looks up all of its exports. Only when each one is
// found are they assigned, so a partial set is never left behind. An unknown name does nothing.
void ResolveCryptoEntry(std::string_view AName) {
  std::vector<const TEntryExport*> rows;
  for (const TEntryExport& row : EntryExports())
    if (row.Entry == AName) rows.push_back(&row);
  if (rows.empty()) return;
  for (const TEntryExport* row : rows) AssignExport(*row, nullptr);
  // When nothing is loaded, or the load failed, the entry simply stays cleared and is not recorded
  // as missing.
  if (CryptoLoadState != clsPartial && CryptoLoadState != clsComplete) return;

  std::vector<void*> addresses;
  for (const TEntryExport* row : rows) {
    void* address = platform::FindLibraryEntry(CryptoLibraryHandle, row->Export);
    if (!address) {
      // A missing IDEA getter is served by libgcrypt when that library offers IDEA. Its getter
      // slot stays null, and the entry is not recorded as missing.
      if (IsIdeaRow(*row) && IdeaAvailable()) {
        CryptoEntries.BuiltInCiphers[row->Cipher] = true;
        return;
      }
      AppendItem(CryptoMissingEntries, AName, ",");
      CryptoLoadState = clsPartial;
      return;
    }
    addresses.push_back(address);
  }
  for (size_t i = 0; i < rows.size(); ++i) AssignExport(*rows[i], addresses[i]);
}

void SeedCryptoLibrary() {
  if (!CryptoEntries.RAND_add) return;
  uint8_t buffer[kSeedBytes];
  // When the system gives no random bytes, nothing is mixed in, but the buffer is still wiped.
  if (platform::RandomBytes(buffer, sizeof buffer)) CryptoEntries.RAND_add(buffer, kSeedBytes, 0.0);
  WipeBytes(buffer, sizeof buffer);
}

namespace {

// The pointers are cleared even when the unload entry is absent, so a later load never unloads
// stale providers.
void ReleaseProviders() {
  if (CryptoEntries.OSSL_PROVIDER_unload) {
    if (LegacyProvider) CryptoEntries.OSSL_PROVIDER_unload(LegacyProvider);
    if (DefaultProvider) CryptoEntries.OSSL_PROVIDER_unload(DefaultProvider);
  }
  LegacyProvider = nullptr;
  DefaultProvider = nullptr;
}

// The library registers its own cleanup at exit when it is first initialised; a provider released
// after that cleanup would crash the exiting process. Registered after it, this releases them first,
// and also when the engine library is unloaded before the process ends.
struct TProviderRelease {
  ~TProviderRelease() { ReleaseProviders(); }
};

}  // namespace

// Providers are released before the library is freed, because the unload entry lives in that
// library. Resetting CryptoEntries leaves no pointer into freed code. The version and
// missing-entry record survive here; LoadCryptoLibrary and FinalizeUnitLibEay32 clear them.
void UnloadCryptoLibrary() {
  ReleaseProviders();
  if (CryptoLibraryHandle) platform::FreeLibraryFile(CryptoLibraryHandle);
  CryptoLibraryHandle = nullptr;
  CryptoLoadState = clsNotLoaded;
  CryptoEntries = {};
}

void LoadCryptoLibrary(std::string_view AFileName) {
  UnloadCryptoLibrary();
  CryptoVersion.clear();
  CryptoMissingEntries.clear();
  // An empty name, or kSystemLibraryName as matched by EqualText, means the configured file.
  std::string file = AFileName.empty() || EqualText(AFileName, kSystemLibraryName)
                         ? CryptoLibraryFile()
                         : std::string(AFileName);
  CryptoLibraryHandle = platform::LoadLibraryFile(file);
  // The state starts complete, and ResolveCryptoEntry lowers it when any entry is missing. After a
  // failed load every resolution just clears its slots.
  CryptoLoadState = CryptoLibraryHandle ? clsComplete : clsLoadFailed;
  for (std::string_view name : CryptoEntryNames()) ResolveCryptoEntry(name);

  if (CryptoEntries.OpenSSL_version) {
    const char* version = CryptoEntries.OpenSSL_version(0);
    CryptoVersion = version ? version : "";
  }
  // OSSL_PROVIDER_load shares its entry with OPENSSL_init_crypto, so it is always bound whenever
  // this branch runs.
  if (CryptoEntries.OPENSSL_init_crypto) {
    CryptoEntries.OPENSSL_init_crypto(kInitAllAlgorithmsConf, nullptr);
    // A function-local static, built by the first load that reaches here and reused by later
    // loads.
    static TProviderRelease release;
    LegacyProvider = CryptoEntries.OSSL_PROVIDER_load(nullptr, "legacy");
    DefaultProvider = CryptoEntries.OSSL_PROVIDER_load(nullptr, "default");
  }
  if (CryptoEntries.RAND_add) SeedCryptoLibrary();
}

void InitializeUnitLibEay32() { LoadCryptoLibrary(); }

void FinalizeUnitLibEay32() {
  UnloadCryptoLibrary();
  CryptoVersion.clear();
  CryptoMissingEntries.clear();
}

void NeedCryptoEntry(const void* Address, std::string_view AEntry) {
  if (!Address)
    throw ECryptError("the crypto library has no entry point " + std::string(AEntry));
}

// Writes go through a volatile pointer, so the compiler may not drop them as dead stores.
void WipeBytes(void* Data, size_t Count) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(Data);
  for (size_t i = 0; i < Count; ++i) p[i] = 0;
}

}  // namespace qv
