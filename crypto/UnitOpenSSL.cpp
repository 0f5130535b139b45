#include "crypto/UnitOpenSSL.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace qv {

const char* const CipherNames[kCipherCount] = {
    "BlowfishCBC", "BlowfishECB", "BlowfishOFB", "DESCBC",    "DESECB",    "DESOFB",
    "DES2CBC",     "DES2ECB",     "DES2OFB",     "DES3CBC",   "DES3ECB",   "DES3OFB",
    "DESXCBC",     "IDEACBC",     "IDEAECB",     "IDEAOFB",   "CAST5CBC",  "CAST5ECB",
    "CAST5OFB",    "AES128CBC",   "AES128ECB",   "AES128OFB", "AES192CBC", "AES192ECB",
    "AES192OFB",   "AES256CBC",   "AES256ECB",   "AES256OFB",
};

const char* const DigestOids[kHashTypeCount] = {
    "1.2.840.113549.2.5",     "1.3.14.3.2.26",          "1.2.840.113549.2.2",
    "1.2.840.113549.2.4",     "2.16.840.1.101.3.4.2.4", "2.16.840.1.101.3.4.2.1",
    "2.16.840.1.101.3.4.2.2", "2.16.840.1.101.3.4.2.3", "1.3.36.3.2.1",
};

const char* const RsaSignatureOids[kHashTypeCount] = {
    "1.2.840.113549.1.1.4",  "1.2.840.113549.1.1.5",  "1.2.840.113549.1.1.2",
    "1.2.840.113549.1.1.3",  "1.2.840.113549.1.1.14", "1.2.840.113549.1.1.11",
    "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13", "1.3.36.3.3.1.2",
};

const char* const KeyUsageNames[kKeyUsageBitCount] = {
    "DigitalSignature", "NonRepudiation", "KeyEncipherment", "DataEncipherment", "KeyAgreement",
    "KeyCertSign",      "CRLSign",        "EncipherOnly",    "DecipherOnly",
};

bool FindAlgorithmIndex(std::string_view AOid, const TAlgorithmTable& ATable, int& AIndex) {
  for (int i = 0; i < kHashTypeCount; ++i) {
    if (AOid == ATable[i]) {
      AIndex = i;
      return true;
    }
  }
  return false;
}

namespace {

// A buffer of secret bytes, wiped when it goes.
class TSecretBuffer {
public:
  explicit TSecretBuffer(size_t Size) : Bytes(Size) {}
  ~TSecretBuffer() { WipeBytes(Bytes.data(), Bytes.size()); }
  TSecretBuffer(const TSecretBuffer&) = delete;
  TSecretBuffer& operator=(const TSecretBuffer&) = delete;
  unsigned char* data() { return Bytes.data(); }
  size_t size() const { return Bytes.size(); }

private:
  std::vector<unsigned char> Bytes;
};

const unsigned char* Bytes(std::string_view S) {
  return reinterpret_cast<const unsigned char*>(S.data());
}

class TCipherContext {
public:
  TCipherContext() {
    NeedEntry(CryptoEntries.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_cleanup");
    Context = CryptoEntries.EVP_CIPHER_CTX_new();
  }
  ~TCipherContext() {
    if (Context) CryptoEntries.EVP_CIPHER_CTX_free(Context);
  }
  TCipherContext(const TCipherContext&) = delete;
  TCipherContext& operator=(const TCipherContext&) = delete;
  TEvpCipherCtx* Context = nullptr;
};

bool RunEvpCipher(const TEvpCipher* Cipher, const uint8_t* Key, bool Encrypt, std::string_view Source,
                  std::string& Dest) {
  TCipherContext ctx;
  if (!ctx.Context) return false;
  auto init = NeedEntry(CryptoEntries.EVP_CipherInit_ex, "EVP_CipherInit_ex");
  if (init(ctx.Context, Cipher, nullptr, Key, nullptr, Encrypt ? 1 : 0) != 1) return false;
  // Room for what the update holds back and one block of padding.
  constexpr size_t kSlack = 64;
  if (Source.size() > size_t(INT_MAX) - kSlack) return false;
  TSecretBuffer out(Source.size() + kSlack);
  int produced = 0;
  if (!Source.empty()) {
    auto update = NeedEntry(CryptoEntries.EVP_CipherUpdate, "EVP_CipherUpdate");
    if (update(ctx.Context, out.data(), &produced, Bytes(Source), int(Source.size())) != 1)
      return false;
  }
  int tail = 0;
  auto final = NeedEntry(CryptoEntries.EVP_CipherFinal_ex, "EVP_CipherFinal_ex");
  if (final(ctx.Context, out.data() + produced, &tail) != 1) return false;
  Dest.append(reinterpret_cast<const char*>(out.data()), size_t(produced) + size_t(tail));
  return true;
}

}  // namespace

TCipherRef GetCipher(uint8_t ACipherId) {
  int row = ACipherId & 0x7F;
  if (row >= kCipherCount) return {};
  if (CryptoEntries.BuiltInCiphers[row]) {
    static constexpr TIdeaMode kModes[] = {TIdeaMode::Cbc, TIdeaMode::Ecb, TIdeaMode::Ofb};
    if (row >= 13 && row <= 15) return {nullptr, kModes[row - 13]};
    return {};
  }
  TCipherGetter getter = CryptoEntries.CipherGetters[row];
  if (!getter) return {};
  return {getter(), TIdeaMode::None};
}

bool RunCipher(uint8_t ACipherId, const uint8_t* AKey, bool AEncrypt, std::string_view ASource,
               std::string& ADest) {
  TCipherRef cipher = GetCipher(ACipherId);
  if (!cipher) return false;
  if (cipher.Idea != TIdeaMode::None) return IdeaCipher(cipher.Idea, AKey, AEncrypt, ASource, ADest);
  return RunEvpCipher(cipher.Evp, AKey, AEncrypt, ASource, ADest);
}

TDigestContext::~TDigestContext() {
  if (Context && CryptoEntries.EVP_MD_CTX_free) CryptoEntries.EVP_MD_CTX_free(Context);
}

bool TDigestContext::Start(int AHashType) {
  if (Started || AHashType < 0 || AHashType >= kHashTypeCount) return false;
  TDigestGetter getter = CryptoEntries.DigestGetters[AHashType];
  if (!getter) return false;
  const TEvpMd* digest = getter();
  if (!digest) return false;
  Context = NeedEntry(CryptoEntries.EVP_MD_CTX_new, "EVP_MD_CTX_create")();
  if (!Context) return false;
  NeedEntry(CryptoEntries.EVP_MD_CTX_free, "EVP_MD_CTX_destroy");
  auto init = NeedEntry(CryptoEntries.EVP_DigestInit_ex, "EVP_DigestInit_ex");
  Started = init(Context, digest, nullptr) == 1;
  return Started;
}

bool TDigestContext::Add(std::string_view AData) {
  if (!Started) return false;
  auto update = NeedEntry(CryptoEntries.EVP_DigestUpdate, "EVP_DigestUpdate");
  Started = update(Context, AData.data(), AData.size()) == 1;
  return Started;
}

bool TDigestContext::Finish(std::string& ADigest) {
  if (!Started) return false;
  Started = false;
  auto final = NeedEntry(CryptoEntries.EVP_DigestFinal_ex, "EVP_DigestFinal_ex");
  unsigned char out[100];
  unsigned int length = 0;
  if (final(Context, out, &length) != 1 || length > sizeof out) return false;
  ADigest.assign(reinterpret_cast<const char*>(out), length);
  return length > 0;
}

bool LoadRsaDer(TRsaObject*& AHandle, std::string_view ADer, TRsaDecoder ADecoder) {
  if (ADer.size() > kMaxRsaKeyDer) return false;
  TSecretBuffer buffer(kMaxRsaKeyDer);
  if (!ADer.empty()) std::memcpy(buffer.data(), ADer.data(), ADer.size());
  const unsigned char* p = buffer.data();
  TRsaObject* result = ADecoder(&AHandle, &p, long(ADer.size()));
  return result != nullptr && result == AHandle;
}

bool RsaBlocks(TRsaObject* AHandle, bool AHasPrivate, uint8_t APadding, bool AEncrypt,
               std::string_view ASource, std::string& ADest) {
  if (!AHandle) throw ECryptError("the RSA key is not loaded");
  using TRsaOperation = int (*)(int, const unsigned char*, unsigned char*, TRsaObject*, int);
  TRsaOperation operation = nullptr;
  int code = 0;
  if (APadding == rpOaep) {
    code = kRsaOaepPadding;
    operation = AEncrypt ? NeedEntry(CryptoEntries.RSA_public_encrypt, "RSA_public_encrypt")
                         : NeedEntry(CryptoEntries.RSA_private_decrypt, "RSA_private_decrypt");
  } else if (APadding == rpNone) {
    code = kRsaNoPadding;
    operation = AEncrypt ? NeedEntry(CryptoEntries.RSA_private_encrypt, "RSA_private_encrypt")
                         : NeedEntry(CryptoEntries.RSA_public_decrypt, "RSA_public_decrypt");
  } else {
    return true;
  }
  const int k = NeedEntry(CryptoEntries.RSA_size, "RSA_size")(AHandle);
  if (k <= 0) throw ECryptError("the RSA key is not loaded");
  // 42 bytes: the OAEP overhead with SHA-1.
  const int block = (!AEncrypt || (AHasPrivate && APadding == rpNone)) ? k : k - 42;
  if (block <= 0) return false;

  TSecretBuffer in(size_t(k) + 1);
  TSecretBuffer out(size_t(k) + 1);
  std::string result;
  // Reserved whole, so no copy of deciphered bytes is left behind by a reallocation.
  result.reserve((ASource.size() / size_t(block) + 1) * size_t(k));
  bool refused = false;
  for (size_t done = 0; done < ASource.size();) {
    size_t count = std::min(ASource.size() - done, size_t(block));
    std::memset(in.data(), 0, in.size());
    std::memset(out.data(), 0, out.size());
    std::memcpy(in.data(), ASource.data() + done, count);
    done += count;
    int produced = operation(int(count), in.data(), out.data(), AHandle, code);
    if (produced < 0) {
      refused = true;
      if (APadding == rpOaep) break;
      continue;
    }
    result.append(reinterpret_cast<const char*>(out.data()), size_t(produced));
  }
  if (refused && APadding == rpOaep) {
    WipeBytes(result.data(), result.size());
    return false;
  }
  ADest += result;
  WipeBytes(result.data(), result.size());
  return true;
}

}  // namespace qv
