/*
 * Pins down how the crypto binding resolves its entries and what it records about them. The tests
 * look at the load state, library handle, version text, missing-entry list and the entry table
 * after loading a file that does not exist, a stub library, or the system library under several
 * names. They also cover reloading, unloading and the unit's end. The stub exports counters that
 * StubValue reads to prove which library calls were never made. Every test loads its own library
 * first, because each load replaces what the last one recorded.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"

using namespace qv;

namespace {

// The table order of the names to resolve; CryptoMissingEntries lists unresolved names in this
// order, joined by commas.
const std::vector<std::string> kEntryNames = {
    "OPENSSL_add_all_algorithms_conf", "SSLeay_version", "RAND_seed", "RSA_new", "RSA_free",
    "RSA_size", "d2i_RSAPublicKey", "d2i_RSAPrivateKey", "RSA_public_encrypt",
    "RSA_public_decrypt", "RSA_private_encrypt", "RSA_private_decrypt", "EVP_CipherInit_ex",
    "EVP_CipherUpdate", "EVP_CipherFinal_ex", "EVP_CIPHER_CTX_cleanup", "EVP_bf_cbc", "EVP_bf_ecb",
    "EVP_bf_ofb", "EVP_des_cbc", "EVP_des_ecb", "EVP_des_ofb", "EVP_des_ede_cbc",
    "EVP_des_ede_ecb", "EVP_des_ede_ofb", "EVP_des_ede3_cbc", "EVP_des_ede3_ecb",
    "EVP_des_ede3_ofb", "EVP_desx_cbc", "EVP_idea_cbc", "EVP_idea_ecb", "EVP_idea_ofb",
    "EVP_cast5_cbc", "EVP_cast5_ecb", "EVP_cast5_ofb", "EVP_aes_128_cbc", "EVP_aes_128_ecb",
    "EVP_aes_128_ofb", "EVP_aes_192_cbc", "EVP_aes_192_ecb", "EVP_aes_192_ofb", "EVP_aes_256_cbc",
    "EVP_aes_256_ecb", "EVP_aes_256_ofb", "EVP_MD_CTX_create", "EVP_MD_CTX_destroy",
    "EVP_DigestInit_ex", "EVP_DigestUpdate", "EVP_DigestFinal_ex", "EVP_md5", "EVP_sha1",
    "EVP_md2", "EVP_md4", "EVP_sha224", "EVP_sha256", "EVP_sha384", "EVP_sha512", "EVP_ripemd160",
};

// Joins kEntryNames with commas, leaving out each name in Skip and keeping table order. For
// example, skipping only "RSA_new" gives "...,RAND_seed,RSA_free,...".
std::string JoinExcept(const std::vector<std::string>& Skip) {
  std::string out;
  for (const std::string& name : kEntryNames) {
    bool skip = false;
    for (const std::string& s : Skip) skip = skip || s == name;
    if (skip) continue;
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

bool NoEntryResolved() {
  const TCryptoEntries& e = CryptoEntries;
  // The table's fields carry the newer entry names, so every field is checked by name rather than
  // by walking kEntryNames.
  bool none = !e.OPENSSL_init_crypto && !e.OSSL_PROVIDER_load && !e.OSSL_PROVIDER_unload &&
              !e.OpenSSL_version && !e.RAND_add && !e.RSA_new && !e.RSA_free && !e.RSA_size &&
              !e.d2i_RSAPublicKey && !e.d2i_RSAPrivateKey && !e.RSA_public_encrypt &&
              !e.RSA_public_decrypt && !e.RSA_private_encrypt && !e.RSA_private_decrypt &&
              !e.EVP_CipherInit_ex && !e.EVP_CipherUpdate && !e.EVP_CipherFinal_ex &&
              !e.EVP_CIPHER_CTX_new && !e.EVP_CIPHER_CTX_free && !e.EVP_MD_CTX_new &&
              !e.EVP_MD_CTX_free && !e.EVP_DigestInit_ex && !e.EVP_DigestUpdate &&
              !e.EVP_DigestFinal_ex;
  for (int i = 0; i < kCipherCount; ++i) none = none && !e.CipherGetters[i] && !e.BuiltInCiphers[i];
  for (int i = 0; i < kHashTypeCount; ++i) none = none && !e.DigestGetters[i];
  return none;
}

template <class T>
T StubValue(const char* Name) {
  // RTLD_NOLOAD returns a handle only if the stub is already loaded, so this reads the instance
  // the binding uses without loading a second copy. The dlclose drops the reference that dlopen
  // added.
  void* lib = dlopen(QV_CRYPTO_STUB_FILE, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(lib, nullptr);
  T value = lib ? *static_cast<T*>(dlsym(lib, Name)) : T{};
  if (lib) dlclose(lib);
  return value;
}

}  // namespace

// The expected lists built with JoinExcept depend on this order matching.
TEST(CryptoBinding, EntryNamesAreResolvedInTableOrder) {
  std::vector<std::string> names(CryptoEntryNames().begin(), CryptoEntryNames().end());
  EXPECT_EQ(names, kEntryNames);
}

TEST(CryptoBinding, MissingLibraryGivesFailedStateAndNoEntries) {
  LoadCryptoLibrary("libqvNoSuchCrypto.so.7");
  EXPECT_EQ(CryptoLoadState, clsLoadFailed);
  EXPECT_EQ(CryptoLibraryHandle, nullptr);
  EXPECT_EQ(CryptoVersion, "");
  // The missing list stays empty because nothing was looked up, not because every entry was found.
  EXPECT_EQ(CryptoMissingEntries, "");
  EXPECT_TRUE(NoEntryResolved());
}

TEST(CryptoBinding, StubLibraryGivesPartialStateAndItsMissingEntries) {
  LoadCryptoLibrary(QV_CRYPTO_STUB_FILE);
  EXPECT_EQ(CryptoLoadState, clsPartial);
  EXPECT_NE(CryptoLibraryHandle, nullptr);
  EXPECT_EQ(CryptoVersion, "Stub crypto 0.1");
  // IDEA stands in by itself when the library has none.
  EXPECT_EQ(CryptoMissingEntries, JoinExcept({"SSLeay_version", "RAND_seed", "EVP_sha1",
                                              "EVP_aes_128_cbc", "EVP_idea_cbc", "EVP_idea_ecb",
                                              "EVP_idea_ofb"}));
  // The initialisation lacks the provider entries, so its first export is never called either.
  EXPECT_EQ(CryptoEntries.OPENSSL_init_crypto, nullptr);
  // The stub counts calls to its initialisation export.
  EXPECT_EQ(StubValue<int>("StubInitCalls"), 0);
  EXPECT_EQ(CryptoEntries.EVP_CIPHER_CTX_new, nullptr);
  // Seeding: 5000 bytes, credited with no entropy.
  EXPECT_EQ(StubValue<int>("StubRandBytes"), 5000);
  EXPECT_EQ(StubValue<double>("StubRandEntropy"), 0.0);
}

TEST(CryptoBinding, StubLibraryOperationsRaiseOrMissInsteadOfCallingThrough) {
  LoadCryptoLibrary(QV_CRYPTO_STUB_FILE);
  uint8_t key[kSymmetricKeyLength] = {1, 2, 3};
  std::string out;
  // An unresolved getter is a missing algorithm.
  TDigestContext md5;
  EXPECT_FALSE(md5.Start(0));
  EXPECT_FALSE(RunCipher(25, key, true, "data", out));
  // A resolved getter whose context entries are missing raises.
  TDigestContext sha1;
  EXPECT_THROW(sha1.Start(1), ECryptError);
  EXPECT_THROW(RunCipher(19, key, true, "data", out), ECryptError);
  // The stub's counter confirms that no context entry was ever reached through an unresolved
  // pointer.
  EXPECT_EQ(StubValue<int>("StubContextCalls"), 0);
  EXPECT_TRUE(out.empty());
}

TEST(CryptoBinding, SystemLibraryLacksOnlyMd2) {
  // An empty name and "qvCrypto.dll" in either case all load the system library.
  for (std::string_view name : {"", "qvCrypto.dll", "QVCRYPTO.DLL"}) {
    SCOPED_TRACE(std::string(name));
    LoadCryptoLibrary(name);
    EXPECT_EQ(CryptoLoadState, clsPartial);
    EXPECT_EQ(CryptoMissingEntries, "EVP_md2");
    EXPECT_EQ(CryptoVersion.rfind("OpenSSL 3.", 0), 0u) << CryptoVersion;
    EXPECT_NE(CryptoEntries.OPENSSL_init_crypto, nullptr);
    EXPECT_NE(CryptoEntries.RAND_add, nullptr);
    for (int i = 0; i < kCipherCount; ++i)
      EXPECT_TRUE(CryptoEntries.CipherGetters[i] || CryptoEntries.BuiltInCiphers[i]) << i;
    for (int i = 0; i < kHashTypeCount; ++i)
      EXPECT_EQ(CryptoEntries.DigestGetters[i] == nullptr, i == 2) << i;
  }
}

TEST(CryptoBinding, LibraryFileIsASetting) {
  // "qvCrypto.dll" loads whatever file this setting names, so pointing it at a file that does not
  // exist makes that load fail. The setting is restored before the test ends so later tests load
  // the real library.
  EXPECT_EQ(CryptoLibraryFile(), "libcrypto.so.3");
  SetCryptoLibraryFile("libqvNoSuchCrypto.so.7");
  LoadCryptoLibrary("qvCrypto.dll");
  EXPECT_EQ(CryptoLoadState, clsLoadFailed);
  SetCryptoLibraryFile("libcrypto.so.3");
  LoadCryptoLibrary();
  EXPECT_EQ(CryptoLoadState, clsPartial);
}

TEST(CryptoBinding, LoadingAgainStartsAfresh) {
  LoadCryptoLibrary(QV_CRYPTO_STUB_FILE);
  // A successful load replaces the stub's missing list and entries, and a failed load clears them.
  LoadCryptoLibrary();
  EXPECT_EQ(CryptoMissingEntries, "EVP_md2");
  EXPECT_NE(CryptoEntries.RSA_new, nullptr);
  LoadCryptoLibrary("libqvNoSuchCrypto.so.7");
  EXPECT_EQ(CryptoMissingEntries, "");
  EXPECT_EQ(CryptoVersion, "");
  EXPECT_TRUE(NoEntryResolved());
}

TEST(CryptoBinding, UnloadAndUnitEnd) {
  InitializeUnitLibEay32();
  EXPECT_EQ(CryptoLoadState, clsPartial);
  // Unloading clears the state, handle and entries but keeps the missing list, as the check after
  // ResolveCryptoEntry shows.
  UnloadCryptoLibrary();
  EXPECT_EQ(CryptoLoadState, clsNotLoaded);
  EXPECT_EQ(CryptoLibraryHandle, nullptr);
  EXPECT_TRUE(NoEntryResolved());
  // Without a library a resolution looks nothing up and records nothing.
  ResolveCryptoEntry("RSA_new");
  EXPECT_EQ(CryptoEntries.RSA_new, nullptr);
  EXPECT_EQ(CryptoMissingEntries, "EVP_md2");
  InitializeUnitLibEay32();
  // Unlike UnloadCryptoLibrary, the unit's end also clears the version and the missing list.
  FinalizeUnitLibEay32();
  EXPECT_EQ(CryptoLoadState, clsNotLoaded);
  EXPECT_EQ(CryptoVersion, "");
  EXPECT_EQ(CryptoMissingEntries, "");
}
