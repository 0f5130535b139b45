/*
 * Runs IDEA through libgcrypt for the cipher rows that the crypto library cannot serve.
 * IdeaAvailable sets up libgcrypt once and self-tests IDEA. IdeaCipher opens a fresh TGcryptCipher
 * for each call, pads CBC and ECB input when enciphering, and ciphers the whole copy in place.
 * When deciphering it then checks and strips that padding. Each working copy is wiped before it
 * goes, and Dest grows only on success.
 */
#include "crypto/UnitIdea.h"

#include <gcrypt.h>

#include "crypto/UnitLibEay32.h"

namespace qv {

namespace {

int GcryptMode(TIdeaMode Mode) {
  switch (Mode) {
    case TIdeaMode::Cbc: return GCRY_CIPHER_MODE_CBC;
    case TIdeaMode::Ecb: return GCRY_CIPHER_MODE_ECB;
    case TIdeaMode::Ofb: return GCRY_CIPHER_MODE_OFB;
    case TIdeaMode::None: break;
  }
  return GCRY_CIPHER_MODE_NONE;
}

// Owns one libgcrypt handle, closed by the destructor. Open must succeed before Run is called.
class TGcryptCipher {
public:
  ~TGcryptCipher() {
    if (Handle) gcry_cipher_close(Handle);
  }
  bool Open(TIdeaMode Mode, const uint8_t* Key) {
    // A failed open leaves the handle null, so the destructor closes nothing.
    if (gcry_cipher_open(&Handle, GCRY_CIPHER_IDEA, GcryptMode(Mode), 0) != 0) {
      Handle = nullptr;
      return false;
    }
    if (gcry_cipher_setkey(Handle, Key, kIdeaKeyLength) != 0) return false;
    // ECB takes no IV; CBC and OFB get an all-zero one.
    if (Mode == TIdeaMode::Ecb) return true;
    const uint8_t iv[kIdeaBlockLength] = {};
    return gcry_cipher_setiv(Handle, iv, sizeof iv) == 0;
  }
  // Ciphers the whole buffer in one call, in place. In CBC and ECB its size must be a whole number
  // of 8-byte blocks, which IdeaCipher ensures beforehand.
  bool Run(bool Encrypt, std::string& Data) {
    auto* p = reinterpret_cast<unsigned char*>(Data.data());
    gcry_error_t e = Encrypt ? gcry_cipher_encrypt(Handle, p, Data.size(), nullptr, 0)
                             : gcry_cipher_decrypt(Handle, p, Data.size(), nullptr, 0);
    return e == 0;
  }

private:
  gcry_cipher_hd_t Handle = nullptr;
};

void Wipe(std::string& Data) {
  WipeBytes(Data.data(), Data.size());
  Data.clear();
}

}  // namespace

bool IdeaAvailable() {
  // Computed once, on the first call; later calls reuse the result.
  static const bool available = [] {
    // libgcrypt is initialised only when nobody has done so yet, so a setup made elsewhere in the
    // process is left alone.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      if (!gcry_check_version(nullptr)) return false;
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return gcry_cipher_algo_info(GCRY_CIPHER_IDEA, GCRYCTL_TEST_ALGO, nullptr, nullptr) == 0;
  }();
  return available;
}

bool IdeaCipher(TIdeaMode Mode, const uint8_t* Key, bool Encrypt, std::string_view Source,
                std::string& Dest) {
  if (Mode == TIdeaMode::None || !IdeaAvailable()) return false;
  TGcryptCipher cipher;
  if (!cipher.Open(Mode, Key)) return false;
  const bool padded = Mode != TIdeaMode::Ofb;
  std::string data(Source);
  if (padded && Encrypt) {
    // Always 1 to 8 bytes. For example, 13 bytes: 13 % 8 = 5, so 3 bytes of value 3 are added. 16
    // bytes get a whole block of eight 8s.
    size_t pad = kIdeaBlockLength - data.size() % kIdeaBlockLength;
    data.append(pad, char(pad));
  }
  if (padded && !Encrypt && (data.empty() || data.size() % kIdeaBlockLength != 0)) return false;
  // Empty OFB input skips the cipher and yields empty output.
  if (!data.empty() && !cipher.Run(Encrypt, data)) {
    Wipe(data);
    return false;
  }
  if (padded && !Encrypt) {
    // The last byte gives the count. For example, a final block ending 05 05 05 05 05 passes, and
    // those 5 bytes are dropped. A final byte of 0 or 9 fails.
    size_t pad = uint8_t(data.back());
    bool good = pad >= 1 && pad <= kIdeaBlockLength;
    for (size_t i = 0; good && i < pad; ++i) good = uint8_t(data[data.size() - 1 - i]) == pad;
    if (!good) {
      Wipe(data);
      return false;
    }
    // The padding bytes are wiped before the resize.
    WipeBytes(data.data() + data.size() - pad, pad);
    data.resize(data.size() - pad);
  }
  Dest += data;
  Wipe(data);
  return true;
}

}  // namespace qv
