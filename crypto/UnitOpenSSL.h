// Keys, ciphers and digests over the crypto library binding, and the algorithm tables that the ASN.1,
// X.509, CMS and engine units share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/UnitIdea.h"
#include "crypto/UnitLibEay32.h"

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
// decoder filled AHandle. A failed decode may free the object: AHandle is then none.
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

}  // namespace qv
