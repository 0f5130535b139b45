// The binding of the crypto library: loaded by file name at library start, its entry points looked
// up by name. The only way the engine reaches the crypto library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/PlatformLibrary.h"

namespace qv {

// Objects of the crypto library, only ever handled through pointers.
struct TRsaObject;
struct TEvpCipher;
struct TEvpCipherCtx;
struct TEvpMd;
struct TEvpMdCtx;
struct TOsslProvider;
struct TCryptoEngine;

// Raised when an operation needs an entry point the library lacks, or an RSA key that did not load.
class ECryptError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Values of CryptoLoadState.
enum : uint8_t {
  clsNotLoaded = 0,
  clsLoadFailed = 1,
  clsPartial = 2,  // loaded, at least one entry point missing
  clsComplete = 3,
};

inline constexpr int kCipherCount = 28;
inline constexpr int kHashTypeCount = 9;
// HashType by digest: the index of the digest and signature OID tables.
inline constexpr int kMd5 = 0;
inline constexpr int kSha1 = 1;
inline constexpr int kMd2 = 2;
inline constexpr int kMd4 = 3;
inline constexpr int kSha224 = 4;
inline constexpr int kSha256 = 5;
inline constexpr int kSha384 = 6;
inline constexpr int kSha512 = 7;
inline constexpr int kRipemd160 = 8;

// Padding codes of the library's RSA operations.
inline constexpr int kRsaNoPadding = 3;
inline constexpr int kRsaOaepPadding = 4;

using TCipherGetter = const TEvpCipher* (*)();
using TDigestGetter = const TEvpMd* (*)();

// One pointer per export; none while unresolved. An entry whose exports are not all found leaves all
// of them none.
struct TCryptoEntries {
  int (*OPENSSL_init_crypto)(uint64_t Options, const void* Settings);
  TOsslProvider* (*OSSL_PROVIDER_load)(void* LibraryContext, const char* Name);
  int (*OSSL_PROVIDER_unload)(TOsslProvider* Provider);
  const char* (*OpenSSL_version)(int Type);
  void (*RAND_add)(const void* Buffer, int Count, double Entropy);

  TRsaObject* (*RSA_new)();
  void (*RSA_free)(TRsaObject* Rsa);
  int (*RSA_size)(const TRsaObject* Rsa);
  TRsaObject* (*d2i_RSAPublicKey)(TRsaObject** Rsa, const unsigned char** Der, long Length);
  TRsaObject* (*d2i_RSAPrivateKey)(TRsaObject** Rsa, const unsigned char** Der, long Length);
  int (*RSA_public_encrypt)(int Length, const unsigned char* From, unsigned char* To, TRsaObject* Rsa,
                            int Padding);
  int (*RSA_public_decrypt)(int Length, const unsigned char* From, unsigned char* To, TRsaObject* Rsa,
                            int Padding);
  int (*RSA_private_encrypt)(int Length, const unsigned char* From, unsigned char* To, TRsaObject* Rsa,
                             int Padding);
  int (*RSA_private_decrypt)(int Length, const unsigned char* From, unsigned char* To, TRsaObject* Rsa,
                             int Padding);

  int (*EVP_CipherInit_ex)(TEvpCipherCtx* Context, const TEvpCipher* Cipher, TCryptoEngine* Engine,
                           const unsigned char* Key, const unsigned char* Iv, int Encrypt);
  int (*EVP_CipherUpdate)(TEvpCipherCtx* Context, unsigned char* Out, int* OutLength,
                          const unsigned char* In, int InLength);
  int (*EVP_CipherFinal_ex)(TEvpCipherCtx* Context, unsigned char* Out, int* OutLength);
  TEvpCipherCtx* (*EVP_CIPHER_CTX_new)();
  void (*EVP_CIPHER_CTX_free)(TEvpCipherCtx* Context);
  TCipherGetter CipherGetters[kCipherCount];
  // Rows served by the built-in IDEA because the library has no such cipher.
  bool BuiltInCiphers[kCipherCount];

  TEvpMdCtx* (*EVP_MD_CTX_new)();
  void (*EVP_MD_CTX_free)(TEvpMdCtx* Context);
  int (*EVP_DigestInit_ex)(TEvpMdCtx* Context, const TEvpMd* Digest, TCryptoEngine* Engine);
  int (*EVP_DigestUpdate)(TEvpMdCtx* Context, const void* Data, size_t Count);
  int (*EVP_DigestFinal_ex)(TEvpMdCtx* Context, unsigned char* Out, unsigned int* OutLength);
  TDigestGetter DigestGetters[kHashTypeCount];
};

// The binding's state; the version text and the missing entries are its diagnostic record.
extern platform::TLibraryHandle CryptoLibraryHandle;
extern uint8_t CryptoLoadState;
extern std::string CryptoVersion;
extern std::string CryptoMissingEntries;
extern TCryptoEntries CryptoEntries;

// The entry names, in the order they are resolved (and listed when missing).
std::span<const std::string_view> CryptoEntryNames();

// The file that stands for "qvCrypto.dll"; a process setting, "libcrypto.so.3" unless changed.
std::string CryptoLibraryFile();
void SetCryptoLibraryFile(std::string_view FileName);

// Unloads, then loads AFileName ('' or "qvCrypto.dll": the setting above) and resolves every entry;
// initialises the library, loads its legacy and default algorithm providers and seeds it.
void LoadCryptoLibrary(std::string_view AFileName = {});
void ResolveCryptoEntry(std::string_view AName);
// Mixes 5000 bytes of the system's random source into the library's generator, credited with no
// entropy: the library seeds itself from the system.
void SeedCryptoLibrary();
void UnloadCryptoLibrary();

// Unit start and end, run by the engine library's initialisation in its fixed order.
void InitializeUnitLibEay32();
void FinalizeUnitLibEay32();

// Raises ECryptError naming AEntry when Address is none; an unresolved entry is never called.
void NeedCryptoEntry(const void* Address, std::string_view AEntry);
template <class F>
F NeedEntry(F Function, std::string_view AEntry) {
  NeedCryptoEntry(reinterpret_cast<const void*>(Function), AEntry);
  return Function;
}

// Overwrites memory that held key material; the writes are not optimised away.
void WipeBytes(void* Data, size_t Count);

}  // namespace qv
