// Symmetric decryption of outside data under every cipher of the table, IDEA included: any bytes
// answer true or false and leave no object behind; what was enciphered deciphers to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitTree.h"
#include "crypto/UnitOpenSSL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool loaded = (qv::LoadCryptoLibrary(), true);
  (void)loaded;
  if (Size < 2) return 0;
  const uint8_t cipher = Data[0];
  // The second byte splits the rest into a key and the enciphered data.
  const std::string_view rest(reinterpret_cast<const char*>(Data + 2), Size - 2);
  const size_t cut = std::min<size_t>(Data[1] % 40, rest.size());
  const std::string key = qv::EncodeString(rest.substr(0, cut), qv::etBase64);
  const std::string_view data = rest.substr(cut);
  const int live = qv::LiveObjects();
  std::string out;
  (void)qv::SymmetricDecrypt(qv::EncodeString(data, qv::etHex), cipher, key, out, qv::etHex);
  (void)qv::SymmetricDecrypt(data, cipher, key, out, qv::etBase64);
  if (!key.empty()) {
    std::string keyText = key, sealed, opened;
    if (qv::SymmetricEncrypt(qv::EncodeString(data, qv::etHex), cipher, keyText, sealed, qv::etHex) &&
        (!qv::SymmetricDecrypt(sealed, cipher, keyText, opened, qv::etHex) ||
         opened != qv::EncodeString(data, qv::etHex)))
      std::abort();
  }
  if (qv::LiveObjects() != live) std::abort();
  return 0;
}
