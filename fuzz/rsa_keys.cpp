// RSA key texts and data from outside (public keys of certificates, signatures, envelope keys):
// whatever the bytes, the operations answer or raise ECryptError, never touch a key that did not
// load, and leave no object behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitTree.h"
#include "crypto/UnitOpenSSL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = (qv::LoadCryptoLibrary(), true);
  (void)loaded;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int live = qv::LiveObjects();
  // The first byte splits the input into a key and data.
  size_t cut = size ? std::min(size_t(data[0]) * 8, size - 1) : 0;
  const std::string key = qv::EncodeString(bytes.substr(size ? 1 : 0, cut), qv::etBase64);
  const std::string hex = qv::EncodeString(bytes.substr(size ? 1 + cut : 0), qv::etHex);
  std::string out;
  (void)qv::RsaKeySize(key);
  (void)qv::RsaRawRecover(key, hex, out);
  (void)qv::RsaRawSign(key, hex, out);
  try {
    (void)qv::RsaDecrypt(key, hex, out, qv::etHex);
  } catch (const qv::ECryptError&) {
  }
  if (qv::LiveObjects() != live) __builtin_trap();
  return 0;
}
