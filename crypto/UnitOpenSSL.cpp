/*
 * Runs the engine's ciphers, digests and RSA operations through the entries that UnitLibEay32
 * bound, and sends IDEA rows to the libgcrypt cipher when the library lacks them. Symmetric work
 * passes from SymmetricEncrypt and SymmetricDecrypt through a TCryptKeyPassword and its codec
 * layer to RunCipher, then to RunEvpCipher or IdeaCipher. RSA work loads a TCryptKeyRSA through
 * LoadRsaDer and processes data block by block in RsaBlocks. Digests use TDigestContext, whose
 * Start, Add and Finish must be called in that order, wrapped by TCryptHash and the Digest
 * helpers. Secret intermediates live in TSecretBuffer or TSecretText so they are wiped when they
 * go, and a missing entry surfaces as ECryptError through NeedEntry.
 */
#include "crypto/UnitOpenSSL.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitHexBlocks.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformProgramFile.h"
#include "platform/PlatformRandom.h"

namespace qv {

// Indexed by cipher row, in the same order as the library's getter names.
const char* const CipherNames[kCipherCount] = {
    "BlowfishCBC", "BlowfishECB", "BlowfishOFB", "DESCBC",    "DESECB",    "DESOFB",
    "DES2CBC",     "DES2ECB",     "DES2OFB",     "DES3CBC",   "DES3ECB",   "DES3OFB",
    "DESXCBC",     "IDEACBC",     "IDEAECB",     "IDEAOFB",   "CAST5CBC",  "CAST5ECB",
    "CAST5OFB",    "AES128CBC",   "AES128ECB",   "AES128OFB", "AES192CBC", "AES192ECB",
    "AES192OFB",   "AES256CBC",   "AES256ECB",   "AES256OFB",
};

// Indexed by hash type, like RsaSignatureOids below, so one index finds a digest and its signature
// OID.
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

// Linear search of the first kHashTypeCount entries, taking the first match. AIndex is left
// untouched when nothing matches.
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
  // The vector starts zero-filled.
  explicit TSecretBuffer(size_t Size) : Bytes(Size) {}
  // A Used of 0 wipes the whole buffer, so a buffer without SetUsed is always wiped in full.
  ~TSecretBuffer() { WipeBytes(Bytes.data(), Used ? Used : Bytes.size()); }
  // Only the first N bytes were ever written (the rest is still zero): only they need wiping.
  void SetUsed(size_t N) { Used = N; }
  TSecretBuffer(const TSecretBuffer&) = delete;
  TSecretBuffer& operator=(const TSecretBuffer&) = delete;
  unsigned char* data() { return Bytes.data(); }
  size_t size() const { return Bytes.size(); }

private:
  std::vector<unsigned char> Bytes;
  size_t Used = 0;
};

const unsigned char* Bytes(std::string_view S) {
  return reinterpret_cast<const unsigned char*>(S.data());
}

// Throws ECryptError when the context constructor entry is missing. Context stays null when the
// library returns none, which callers check. The free entry belongs to the same all-or-nothing
// entry as the constructor, so it is bound whenever a context exists.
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
  // A null IV is passed, so the library's own handling of a missing IV applies.
  if (init(ctx.Context, Cipher, nullptr, Key, nullptr, Encrypt ? 1 : 0) != 1) return false;
  // Room for what the update holds back and one block of padding.
  constexpr size_t kSlack = 64;
  // The update takes an int length, so the input plus the slack must fit in one.
  if (Source.size() > size_t(INT_MAX) - kSlack) return false;
  TSecretBuffer out(Source.size() + kSlack);
  int produced = 0;
  // Empty input skips the update, but the final step still runs and can emit a padding block.
  if (!Source.empty()) {
    auto update = NeedEntry(CryptoEntries.EVP_CipherUpdate, "EVP_CipherUpdate");
    if (update(ctx.Context, out.data(), &produced, Bytes(Source), int(Source.size())) != 1)
      return false;
  }
  int tail = 0;
  auto final = NeedEntry(CryptoEntries.EVP_CipherFinal_ex, "EVP_CipherFinal_ex");
  // The final step writes straight after the bytes the update produced.
  if (final(ctx.Context, out.data() + produced, &tail) != 1) return false;
  // Dest grows only on full success. The output buffer is wiped when it goes, whether or not the
  // cipher succeeded.
  Dest.append(reinterpret_cast<const char*>(out.data()), size_t(produced) + size_t(tail));
  return true;
}

}  // namespace

TCipherRef GetCipher(uint8_t ACipherId) {
  // The top bit of the id is masked off, so 0x8D and 0x0D both select row 13.
  int row = ACipherId & 0x7F;
  if (row >= kCipherCount) return {};
  if (CryptoEntries.BuiltInCiphers[row]) {
    static constexpr TIdeaMode kModes[] = {TIdeaMode::Cbc, TIdeaMode::Ecb, TIdeaMode::Ofb};
    // Row 13 maps to CBC, 14 to ECB and 15 to OFB. The EVP pointer stays null.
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
  // A non-None mode marks a built-in IDEA row; everything else goes through the library.
  if (cipher.Idea != TIdeaMode::None) return IdeaCipher(cipher.Idea, AKey, AEncrypt, ASource, ADest);
  return RunEvpCipher(cipher.Evp, AKey, AEncrypt, ASource, ADest);
}

// Context is null when Start never got as far as creating one.
TDigestContext::~TDigestContext() {
  if (Context && CryptoEntries.EVP_MD_CTX_free) CryptoEntries.EVP_MD_CTX_free(Context);
}

// Refuses while already started, for a hash type out of range, or when the digest getter is
// missing or returns none. NeedEntry may throw for missing context or digest entries.
bool TDigestContext::Start(int AHashType) {
  if (Started || AHashType < 0 || AHashType >= kHashTypeCount) return false;
  TDigestGetter getter = CryptoEntries.DigestGetters[AHashType];
  if (!getter) return false;
  const TEvpMd* digest = getter();
  if (!digest) return false;
  Context = NeedEntry(CryptoEntries.EVP_MD_CTX_new, "EVP_MD_CTX_create")();
  if (!Context) return false;
  // Checked here so that the destructor will have a free entry for the new context.
  NeedEntry(CryptoEntries.EVP_MD_CTX_free, "EVP_MD_CTX_destroy");
  auto init = NeedEntry(CryptoEntries.EVP_DigestInit_ex, "EVP_DigestInit_ex");
  Started = init(Context, digest, nullptr) == 1;
  return Started;
}

// A failed update leaves Started false, so every later Add and Finish refuses.
bool TDigestContext::Add(std::string_view AData) {
  if (!Started) return false;
  auto update = NeedEntry(CryptoEntries.EVP_DigestUpdate, "EVP_DigestUpdate");
  Started = update(Context, AData.data(), AData.size()) == 1;
  return Started;
}

bool TDigestContext::Finish(std::string& ADigest) {
  if (!Started) return false;
  // Cleared before the final step, so each context yields at most one digest.
  Started = false;
  auto final = NeedEntry(CryptoEntries.EVP_DigestFinal_ex, "EVP_DigestFinal_ex");
  // 100 bytes hold 64, the longest digest in the table (SHA-512).
  unsigned char out[100];
  unsigned int length = 0;
  if (final(Context, out, &length) != 1 || length > sizeof out) return false;
  ADigest.assign(reinterpret_cast<const char*>(out), length);
  return length > 0;
}

// Accepts 1 to kMaxRsaKeyDer bytes. The DER is copied into a fixed secret buffer, and only the
// copied prefix needs wiping. The decoder advances its own pointer into that copy, so ADer is
// untouched. Success means the decoder filled and returned the same object it was given.
bool LoadRsaDer(TRsaObject*& AHandle, std::string_view ADer, TRsaDecoder ADecoder) {
  if (ADer.empty() || ADer.size() > kMaxRsaKeyDer) return false;
  TSecretBuffer buffer(kMaxRsaKeyDer);
  std::memcpy(buffer.data(), ADer.data(), ADer.size());
  buffer.SetUsed(ADer.size());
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
  // OAEP enciphers with the public key and deciphers with the private key. No padding enciphers
  // with the private key (signing) and deciphers with the public key (recovering). Any other
  // padding code returns true and leaves ADest unchanged.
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
  // k is the key's modulus size in bytes, as given by RSA_size.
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
    // Both buffers are zeroed for every block, so no bytes from the previous block carry over.
    std::memset(in.data(), 0, in.size());
    std::memset(out.data(), 0, out.size());
    std::memcpy(in.data(), ASource.data() + done, count);
    done += count;
    int produced = operation(int(count), in.data(), out.data(), AHandle, code);
    // An OAEP refusal stops the loop and discards everything. Without padding, the refused block
    // is skipped and the call can still return true, just without that block's bytes.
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
  // ADest grows only here; the local result is wiped after the copy.
  ADest += result;
  WipeBytes(result.data(), result.size());
  return true;
}

namespace {

// A text that holds secret bytes, wiped when it goes.
struct TSecretText {
  std::string Bytes;
  TSecretText() = default;
  explicit TSecretText(std::string B) : Bytes(std::move(B)) {}
  // Wiped through WipeString when the object goes, on every return path.
  ~TSecretText() { WipeString(Bytes); }
  TSecretText(const TSecretText&) = delete;
  TSecretText& operator=(const TSecretText&) = delete;
};

template <class T>
TTreeHolder<T> MakeNode() {
  // Builds a T with a null parent inside a TTreeHolder.
  return TTreeHolder<T>(new T(nullptr));
}

}  // namespace

// ---- TCryptKey ----

bool TCryptKey::EncryptText(std::string_view AText, std::string& AResult, int ACodec) {
  TSecretText source;
  int codec = ACodec;
  // etAuto enciphers the text as given and returns Base64. Any other codec decodes the input first
  // and encodes the result in that same codec.
  if (ACodec == etAuto) {
    source.Bytes = AText;
    codec = etBase64;
  } else {
    TDecoded decoded = DecodeText(AText, ACodec);
    if (decoded) source.Bytes = std::move(*decoded);
    // Enciphering nothing in place of text that does not decode would lose that text.
    if (!AText.empty() && source.Bytes.empty()) return false;
  }
  TSecretText out;
  if (!Encrypt(source.Bytes, out.Bytes)) return false;
  AResult = EncodeStream(out.Bytes, codec);
  return true;
}

// etAuto reads Base64 and returns the raw deciphered bytes. Any other codec both reads and writes
// that codec.
bool TCryptKey::DecryptText(std::string_view AText, std::string& AResult, int ACodec) {
  TDecoded decoded = DecodeText(AText, ACodec == etAuto ? etBase64 : ACodec);
  if (!decoded) return false;
  TSecretText source(std::move(*decoded));
  TSecretText out;
  if (!Decrypt(source.Bytes, out.Bytes)) return false;
  AResult = ACodec == etAuto ? out.Bytes : EncodeStream(out.Bytes, ACodec);
  return true;
}

// ---- TCryptKeyPassword ----

TCryptKeyPassword::TCryptKeyPassword(TTree* AParent) : TCryptKey(AParent) { Init(0, ""); }

TCryptKeyPassword::~TCryptKeyPassword() { WipeBytes(Key, sizeof Key); }

bool TCryptKeyPassword::Encrypt(std::string_view Source, std::string& Dest) {
  return Cipher(Source, Dest, true);
}

bool TCryptKeyPassword::Decrypt(std::string_view Source, std::string& Dest) {
  return Cipher(Source, Dest, false);
}

void TCryptKeyPassword::GetKey(std::string& AText) {
  size_t length = 0;
  while (length < kSymmetricKeyLength && Key[length] != 0) ++length;
  AText = EncodeString(std::string_view(reinterpret_cast<const char*>(Key), length), etBase64);
}

// Text longer than the key is cut at kSymmetricKeyLength. Shorter text leaves zeros after it,
// which GetKey then drops.
void TCryptKeyPassword::SetKey(std::string_view AText) {
  TSecretText bytes(DecodeString(AText, etBase64));
  WipeBytes(Key, sizeof Key);
  std::memcpy(Key, bytes.Bytes.data(), std::min(bytes.Bytes.size(), size_t(kSymmetricKeyLength)));
}

void TCryptKeyPassword::RandomKey() {
  for (int i = 0; i < kSymmetricKeyLength; ++i) {
    uint32_t value = 0;
    // On failure, the bytes drawn so far are wiped before the throw.
    if (!platform::RandomBelow(255, value)) {
      WipeBytes(Key, sizeof Key);
      throw ECryptError("the system has no random source for a key");
    }
    // 1 + value stays in 1 to 255 for any value under 255, so the key holds no zero byte to cut it
    // short.
    Key[i] = uint8_t(1 + value);
  }
}

void TCryptKeyPassword::Init(uint8_t ACipherId, std::string_view AKeyText) {
  CipherId = ACipherId;
  // Empty key text means a fresh random key. The constructor relies on this, so every new key
  // starts out random.
  if (AKeyText.empty())
    RandomKey();
  else
    SetKey(AKeyText);
}

bool TCryptKeyPassword::Cipher(std::string_view Source, std::string& Dest, bool AEncrypt) {
  return RunCipher(CipherId, Key, AEncrypt, Source, Dest);
}

// ---- TCryptKeyRSA ----

namespace {

// Runs inside the base initialiser, so a missing RSA_new throws before the TCryptKey base is
// built.
TTree* CheckRsaNew(TTree* AParent) {
  NeedEntry(CryptoEntries.RSA_new, "RSA_new");
  return AParent;
}

}  // namespace

TCryptKeyRSA::TCryptKeyRSA(TTree* AParent) : TCryptKey(CheckRsaNew(AParent)) {
  Handle = CryptoEntries.RSA_new();
}

TCryptKeyRSA::~TCryptKeyRSA() {
  if (Handle && CryptoEntries.RSA_free) CryptoEntries.RSA_free(Handle);
  WipeString(KeyText);
}

bool TCryptKeyRSA::Encrypt(std::string_view Source, std::string& Dest) {
  if (!KeyLoaded()) throw ECryptError("the RSA key is not loaded");
  return RsaBlocks(Handle, Private, Padding, true, Source, Dest);
}

bool TCryptKeyRSA::Decrypt(std::string_view Source, std::string& Dest) {
  if (!KeyLoaded()) throw ECryptError("the RSA key is not loaded");
  return RsaBlocks(Handle, Private, Padding, false, Source, Dest);
}

void TCryptKeyRSA::GetKey(std::string& AText) { AText = KeyText; }

// The decoder follows Private, so SetPrivate must come before SetKey, as RsaRaw and RsaDecrypt do.
void TCryptKeyRSA::SetKey(std::string_view AText) {
  WipeString(KeyText);
  KeyText = AText;
  // A failed load may leave the object freed (Handle none) or half filled: either way unusable.
  Loaded = Private ? LoadRsaPrivateKey(Handle, KeyText) : LoadRsaPublicKey(Handle, KeyText);
}

void TCryptKeyRSA::SetPrivate(bool Value) { Private = Value; }

// ---- TCryptHash ----

namespace {

// AHex := the digest in upper-case hexadecimal; untouched on failure.
bool FinishHex(TDigestContext& ctx, std::string& AHex) {
  std::string digest;
  if (!ctx.Finish(digest)) return false;
  std::string hex = EncodeString(digest, etHex);
  if (hex.empty()) return false;
  AHex = std::move(hex);
  return true;
}

}  // namespace

// Fed in kDigestChunkSize pieces. An empty stream adds nothing and yields the digest of no data.
bool TCryptHash::HashStream(std::string_view AStream, std::string& AHex) {
  TDigestContext ctx;
  if (!ctx.Start(HashType)) return false;
  for (size_t at = 0; at < AStream.size(); at += kDigestChunkSize)
    if (!ctx.Add(AStream.substr(at, kDigestChunkSize))) return false;
  return FinishHex(ctx, AHex);
}

bool TCryptHash::HashText(std::string_view AText, std::string& AHex) { return HashStream(AText, AHex); }

// Failures to open the file (missing, denied, not a file) raise filesystem_error. Read failures
// and digest failures return false. A failed Add returns false from the callback, which stops the
// reading.
bool TCryptHash::HashFile(std::string_view APath, std::string& AHex) {
  // Only regular files: a folder does not open on Windows, and a device could be read for ever.
  if (!platform::FileExists(APath))
    throw std::filesystem::filesystem_error("cannot open the file for reading", std::string(APath),
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  TDigestContext ctx;
  if (!ctx.Start(HashType)) return false;
  platform::FileError error = platform::FileError::None;
  if (!platform::ReadFileChunks(APath, kDigestChunkSize, [&](std::string_view chunk) { return ctx.Add(chunk); },
                                &error)) {
    if (error == platform::FileError::NotFound || error == platform::FileError::AccessDenied ||
        error == platform::FileError::NotAFile)
      throw std::filesystem::filesystem_error("cannot open the file for reading", std::string(APath),
                                              std::make_error_code(std::errc::no_such_file_or_directory));
    return false;
  }
  return FinishHex(ctx, AHex);
}

// ---- plain operations ----

bool LoadRsaKey(TRsaObject*& AHandle, std::string_view AKeyText, TRsaDecoder ADecoder) {
  // The decoded DER is wiped once loading finishes.
  TSecretText der(DecodeString(AKeyText, etBase64));
  return LoadRsaDer(AHandle, der.Bytes, ADecoder);
}

bool LoadRsaPublicKey(TRsaObject*& AHandle, std::string_view AKeyText) {
  return LoadRsaKey(AHandle, AKeyText, NeedEntry(CryptoEntries.d2i_RSAPublicKey, "d2i_RSAPublicKey"));
}

bool LoadRsaPrivateKey(TRsaObject*& AHandle, std::string_view AKeyText) {
  return LoadRsaKey(AHandle, AKeyText, NeedEntry(CryptoEntries.d2i_RSAPrivateKey, "d2i_RSAPrivateKey"));
}

// AHex is cleared first, so any failure leaves it empty.
void DigestText(std::string_view AText, int AHashType, std::string& AHex) {
  AHex.clear();
  if (AHashType < 0 || AHashType >= kHashTypeCount) return;
  auto hash = MakeNode<TCryptHash>();
  hash->HashType = uint8_t(AHashType);
  hash->HashText(AText, AHex);
}

void DigestEncoded(std::string_view AData, int AHashType, int ACodec, std::string& AHex) {
  AHex.clear();
  if (AHashType < 0 || AHashType >= kHashTypeCount) return;
  // Hex, the usual case, is digested a piece at a time without decoding it whole first.
  if (ACodec == etHex && hexblocks::IsHex(AData)) {
    DigestHex(AData, AHashType, AHex);
    return;
  }
  TDecoded data = DecodeText(AData, ACodec);
  // Unlike DigestText, empty decoded data gives no digest at all.
  if (!data || data->empty()) return;
  auto hash = MakeNode<TCryptHash>();
  hash->HashType = uint8_t(AHashType);
  hash->HashStream(*data, AHex);
}

void DigestHex(std::string_view AData, int AHashType, std::string& AHex) {
  AHex.clear();
  if (AHashType < 0 || AHashType >= kHashTypeCount || AData.empty() || !hexblocks::IsHex(AData)) return;
  auto hash = MakeNode<TCryptHash>();
  hash->HashType = uint8_t(AHashType);
  TDigestContext ctx;
  if (!ctx.Start(hash->HashType)) return;
  // Decoded a piece at a time into one small buffer: a large content is never held twice.
  constexpr size_t kPieceBytes = 1 << 13;
  uint8_t piece[kPieceBytes];
  // Each pass takes up to 16384 hex characters, which decode to 8192 bytes. For example, 40000
  // characters go as 16384, 16384 and 7232, giving 8192, 8192 and 3616 bytes.
  for (size_t at = 0; at < AData.size(); at += 2 * kPieceBytes) {
    const std::string_view hex = AData.substr(at, 2 * kPieceBytes);
    hexblocks::DecodeTo(piece, hex);
    if (!ctx.Add(std::string_view(reinterpret_cast<const char*>(piece), hex.size() / 2))) return;
  }
  FinishHex(ctx, AHex);
}

void DigestFile(std::string_view APath, int AHashType, std::string& AHex) {
  AHex.clear();
  auto hash = MakeNode<TCryptHash>();
  // Any other value is a missing algorithm, once the file has opened.
  hash->HashType = AHashType >= 0 && AHashType < kHashTypeCount ? uint8_t(AHashType) : uint8_t(255);
  hash->HashFile(APath, AHex);
}

bool DigestProgramFile(const platform::ProgramFile& AFile, int AHashType, std::string& AHex) {
  AHex.clear();
  TDigestContext ctx;
  // The hash type is checked before Start.
  if (AHashType < 0 || AHashType >= kHashTypeCount || !ctx.Start(uint8_t(AHashType))) return false;
  if (!AFile.ReadChunks(kDigestChunkSize, [&](std::string_view chunk) { return ctx.Add(chunk); })) return false;
  return FinishHex(ctx, AHex);
}

// Loads the key with the node's default Private setting and returns RSA_size for it. Any failure
// or exception gives 0.
int RsaKeySize(std::string_view AKeyText) {
  auto key = MakeNode<TCryptKeyRSA>();
  try {
    key->SetKey(AKeyText);
    if (!key->KeyLoaded()) return 0;
    return NeedEntry(CryptoEntries.RSA_size, "RSA_size")(key->Handle);
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {

// The raw RSA step of signing (private key, encrypt) or recovering (public key, decrypt).
bool RsaRaw(std::string_view AKeyText, std::string_view AHexData, bool ASign, std::string& AResult) {
  // The hex input is decoded before the key loads, and the decoded copy is wiped on every path.
  TSecretText data(DecodeString(AHexData, etHex));
  auto key = MakeNode<TCryptKeyRSA>();
  bool ok = false;
  try {
    key->SetPrivate(ASign);
    key->SetKey(AKeyText);
    key->Padding = rpNone;
    TSecretText out;
    ok = ASign ? key->Encrypt(data.Bytes, out.Bytes) : key->Decrypt(data.Bytes, out.Bytes);
    if (ok) AResult = EncodeStream(out.Bytes, etHex);
    // A signature that encodes to nothing counts as a failure.
    if (ASign) ok = ok && !AResult.empty();
  } catch (const std::exception&) {
    ok = false;
  }
  // Every failure, including a caught exception, leaves kCryptError in AResult.
  if (!ok) AResult = kCryptError;
  return ok;
}

}  // namespace

bool RsaRawSign(std::string_view AKeyText, std::string_view AHexData, std::string& AResult) {
  return RsaRaw(AKeyText, AHexData, true, AResult);
}

bool RsaRawRecover(std::string_view AKeyText, std::string_view AHexSignature, std::string& AResult) {
  return RsaRaw(AKeyText, AHexSignature, false, AResult);
}

bool SymmetricEncrypt(std::string_view AText, uint8_t ACipherId, std::string& AKeyText,
                      std::string& AResult, int ACodec) {
  auto key = MakeNode<TCryptKeyPassword>();
  key->Init(ACipherId, AKeyText);
  bool ok = key->EncryptText(AText, AResult, ACodec);
  // An empty AKeyText makes Init draw a random key. Only after success is that key written back to
  // AKeyText, as Base64.
  if (ok && AKeyText.empty()) key->GetKey(AKeyText);
  return ok;
}

bool SymmetricDecrypt(std::string_view AText, uint8_t ACipherId, std::string_view AKeyText,
                      std::string& AResult, int ACodec) {
  // No key would mean a random one: a refused content key must not turn into noise called plain text.
  if (TSecretText(DecodeString(AKeyText, etBase64)).Bytes.empty()) return false;
  auto key = MakeNode<TCryptKeyPassword>();
  key->Init(ACipherId, AKeyText);
  return key->DecryptText(AText, AResult, ACodec);
}

bool RsaDecrypt(std::string_view AKeyText, std::string_view AData, std::string& AResult, int ACodec) {
  auto key = MakeNode<TCryptKeyRSA>();
  key->SetPrivate(true);
  key->Padding = rpOaep;
  // A key that fails to load is not caught here. When there is data to decipher, Decrypt then
  // throws ECryptError.
  key->SetKey(AKeyText);
  TDecoded data = DecodeText(AData, ACodec);
  if (!data) return false;
  TSecretText source(std::move(*data));
  TSecretText out;
  // No block is nothing deciphered; a block that holds an empty message is a message.
  if (source.Bytes.empty() || !key->Decrypt(source.Bytes, out.Bytes)) return false;
  AResult = EncodeStream(out.Bytes, ACodec);
  return true;
}

}  // namespace qv
