// Keys, ciphers and digests over the crypto library binding, and the algorithm tables that the ASN.1,
// X.509, CMS and engine units share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitTree.h"
#include "crypto/UnitIdea.h"
#include "crypto/UnitLibEay32.h"

namespace qv::platform {
class ProgramFile;
}

namespace qv {

// Labels of the cipher table by CipherId; nothing reads them.
extern const char* const CipherNames[kCipherCount];
// By HashType: the digest algorithm OIDs and the RSA signature algorithm OIDs.
extern const char* const DigestOids[kHashTypeCount];
extern const char* const RsaSignatureOids[kHashTypeCount];
// The named bits of the X.509 KeyUsage extension, bit 0 first.
inline constexpr int kKeyUsageBitCount = 9;
extern const char* const KeyUsageNames[kKeyUsageBitCount];

using TAlgorithmTable = const char* const[kHashTypeCount];

// The index of the first entry of ATable equal to AOid (whole, case-sensitive texts).
bool FindAlgorithmIndex(std::string_view AOid, const TAlgorithmTable& ATable, int& AIndex);

// The cipher of one row of the cipher table: the library's cipher object or the built-in IDEA.
struct TCipherRef {
  const TEvpCipher* Evp = nullptr;
  TIdeaMode Idea = TIdeaMode::None;
  explicit operator bool() const { return Evp != nullptr || Idea != TIdeaMode::None; }
};

// The row selected by the low 7 bits of ACipherId; none for 28..127 and for an unresolved getter.
TCipherRef GetCipher(uint8_t ACipherId);

// Number of key bytes a symmetric key holds; the cipher takes as many leading ones as it needs.
inline constexpr int kSymmetricKeyLength = 32;

// Enciphers or deciphers ASource whole with the cipher of ACipherId under AKey (kSymmetricKeyLength
// bytes) and an all-zero IV; block modes use the standard block padding. Appends the output to ADest
// and answers true; false (ADest unchanged) for a missing cipher or data the cipher refuses. Raises
// ECryptError when the library lacks the context entries.
bool RunCipher(uint8_t ACipherId, const uint8_t* AKey, bool AEncrypt, std::string_view ASource,
               std::string& ADest);

// One digest computed over pieces of data.
class TDigestContext {
public:
  TDigestContext() = default;
  ~TDigestContext();
  TDigestContext(const TDigestContext&) = delete;
  TDigestContext& operator=(const TDigestContext&) = delete;

  // False for a missing algorithm (HashType outside the table, unresolved getter) or when the
  // library refuses it; raises ECryptError when the library lacks the context entries.
  bool Start(int AHashType);
  bool Add(std::string_view AData);
  // The digest bytes; the context cannot be used again.
  bool Finish(std::string& ADigest);

private:
  TEvpMdCtx* Context = nullptr;
  bool Started = false;
};

// Size of the pieces in which streams and files are digested.
inline constexpr size_t kDigestChunkSize = 1 << 20;

using TRsaDecoder = TRsaObject* (*)(TRsaObject**, const unsigned char**, long);

// Longest key DER that loads.
inline constexpr size_t kMaxRsaKeyDer = 4096;

// Decodes ADer into AHandle with ADecoder (d2i_RSAPublicKey or d2i_RSAPrivateKey). True when the
// decoder filled AHandle. A failed decode may free the object: AHandle is then none. Empty or
// oversized DER gives false without a call.
bool LoadRsaDer(TRsaObject*& AHandle, std::string_view ADer, TRsaDecoder ADecoder);

// Values of the RSA key's Padding.
enum : uint8_t { rpOaep = 0, rpNone = 1 };

// The RSA operation on ASource block by block, outputs appended to ADest in order. With OAEP
// (SHA-1) a block the library refuses fails the whole operation (ADest unchanged); raw blocks that
// it refuses add nothing. AHandle must hold a loaded key: none raises ECryptError.
//   encrypt, OAEP: public-key encryption of blocks of k - 42 bytes;
//   encrypt, raw:  private-key operation on blocks of k bytes (k - 42 when AHasPrivate is false);
//   decrypt, OAEP: private-key decryption of blocks of k bytes;
//   decrypt, raw:  public-key operation on blocks of k bytes.
// Any other APadding does nothing and answers true.
bool RsaBlocks(TRsaObject* AHandle, bool AHasPrivate, uint8_t APadding, bool AEncrypt,
               std::string_view ASource, std::string& ADest);

// The failure word of the RSA operations.
inline constexpr std::string_view kCryptError = "CryptError";

// A key: bytes in, bytes out. Made with no parent by the operation that uses it, and freed by it.
class TCryptKey : public TTree {
public:
  using TTree::TTree;

  virtual bool Encrypt(std::string_view Source, std::string& Dest) = 0;
  virtual bool Decrypt(std::string_view Source, std::string& Dest) = 0;
  virtual void GetKey(std::string& AText) = 0;
  virtual void SetKey(std::string_view AText) = 0;

  // ACodec 0: AText's own bytes, the result in base64. Otherwise AText decoded with ACodec; a
  // non-empty text that does not decode fails. AResult is set only on success.
  bool EncryptText(std::string_view AText, std::string& AResult, int ACodec);
  // AText decoded with ACodec (base64 for 0); the result encoded with ACodec, or as its bytes for 0.
  bool DecryptText(std::string_view AText, std::string& AResult, int ACodec);
};

// A symmetric key of the cipher table.
class TCryptKeyPassword : public TCryptKey {
public:
  // A Blowfish-CBC key of random bytes.
  explicit TCryptKeyPassword(TTree* AParent = nullptr);

  bool Encrypt(std::string_view Source, std::string& Dest) override;
  bool Decrypt(std::string_view Source, std::string& Dest) override;
  // The key bytes before the first zero byte, in base64.
  void GetKey(std::string& AText) override;
  // The first 32 bytes of the base64 text AText, zero-filled.
  void SetKey(std::string_view AText) override;

  // 32 bytes of 1 to 255 from the system's random source.
  void RandomKey();
  // AKeyText '' takes a random key.
  void Init(uint8_t ACipherId, std::string_view AKeyText);
  bool Cipher(std::string_view Source, std::string& Dest, bool AEncrypt);

  // Its low 7 bits select the row of the cipher table.
  uint8_t CipherId = 0;
  // The key bytes and a zero byte that is never overwritten.
  uint8_t Key[kSymmetricKeyLength + 1] = {};

protected:
  ~TCryptKeyPassword() override;
};

// An RSA key given as base64 of its PKCS#1 DER.
class TCryptKeyRSA : public TCryptKey {
public:
  // Raises ECryptError when the library cannot make RSA objects.
  explicit TCryptKeyRSA(TTree* AParent = nullptr);

  // Raise ECryptError when the key did not load.
  bool Encrypt(std::string_view Source, std::string& Dest) override;
  bool Decrypt(std::string_view Source, std::string& Dest) override;
  void GetKey(std::string& AText) override;
  // Loads a private or a public key as Private says; set that first.
  void SetKey(std::string_view AText) override;
  void SetPrivate(bool Value);

  bool KeyLoaded() const { return Loaded && Handle; }

  bool Private = false;
  std::string KeyText;
  TRsaObject* Handle = nullptr;
  uint8_t Padding = rpOaep;

protected:
  ~TCryptKeyRSA() override;

private:
  bool Loaded = false;
};

// A digest of HashType over a memory stream, a text or a file, as upper-case hexadecimal text.
class TCryptHash : public TTree {
public:
  using TTree::TTree;

  // False (AHex untouched) for a missing algorithm or when the library fails.
  bool HashStream(std::string_view AStream, std::string& AHex);
  bool HashText(std::string_view AText, std::string& AHex);
  // The file is read in pieces. Raises std::filesystem::filesystem_error when it cannot be opened.
  bool HashFile(std::string_view APath, std::string& AHex);

  uint8_t HashType = 0;
};

bool LoadRsaKey(TRsaObject*& AHandle, std::string_view AKeyText, TRsaDecoder ADecoder);
bool LoadRsaPublicKey(TRsaObject*& AHandle, std::string_view AKeyText);
bool LoadRsaPrivateKey(TRsaObject*& AHandle, std::string_view AKeyText);

// AHex := the digest, '' on failure.
void DigestText(std::string_view AText, int AHashType, std::string& AHex);
// AData decoded with ACodec; no bytes give ''.
void DigestEncoded(std::string_view AData, int AHashType, int ACodec, std::string& AHex);
// AHex := the digest of the bytes that AData, hex of either case, encodes: what DigestEncoded gives
// with etHex, without holding the bytes whole. '' when AData is empty or not hex of even length.
void DigestHex(std::string_view AData, int AHashType, std::string& AHex);
// Raises std::filesystem::filesystem_error when the file cannot be opened.
void DigestFile(std::string_view APath, int AHashType, std::string& AHex);
// The digest of an open program file, read from its start; false (AHex '') when it cannot be read.
bool DigestProgramFile(const platform::ProgramFile& AFile, int AHashType, std::string& AHex);

// Modulus length in bytes of a public key text; 0 when it does not load.
int RsaKeySize(std::string_view AKeyText);
// Raw private-key operation on hexadecimal data; AResult "CryptError" on failure.
bool RsaRawSign(std::string_view AKeyText, std::string_view AHexData, std::string& AResult);
// Raw public-key operation on a hexadecimal signature; true with '' when the library refuses it.
bool RsaRawRecover(std::string_view AKeyText, std::string_view AHexSignature, std::string& AResult);
// An empty AKeyText takes a random key and hands it back in base64.
bool SymmetricEncrypt(std::string_view AText, uint8_t ACipherId, std::string& AKeyText,
                      std::string& AResult, int ACodec);
// Fails for a key text that is empty or holds no bytes.
bool SymmetricDecrypt(std::string_view AText, uint8_t ACipherId, std::string_view AKeyText,
                      std::string& AResult, int ACodec);
// RSA-OAEP with a private key text; fails when any block is refused or nothing comes out. Raises
// ECryptError when the key does not load.
bool RsaDecrypt(std::string_view AKeyText, std::string_view AData, std::string& AResult, int ACodec);

}  // namespace qv
