#include "engine/UnitLocalEncryption.h"

#include <algorithm>
#include <cstring>

#include "common/UnitEncode.h"
#include "common/UnitEncodeError.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitLocalSecrets.h"
#include "platform/PlatformHex.h"

namespace qv {
namespace {

constexpr uint8_t kContentCipher = 13;  // IDEA-CBC
// The two layers of a secret file.
constexpr uint8_t kSecretInnerCipher = 0;   // Blowfish-CBC
constexpr uint8_t kSecretOuterCipher = 13;  // IDEA-CBC

// A whole string's memory, as far as it ever grew, overwritten and emptied.
void WipeAll(std::string& S) {
  S.resize(S.capacity());
  WipeBytes(S.data(), S.size());
  S.clear();
}

}  // namespace

std::string DecryptForTerminal(std::string_view EncipheredKey, std::string_view EncipheredContent) {
  TWipedText id, privateKey;
  if (!ReadTerminalId(id.Text) || id.Text.empty()) return {};
  if (!ReadSecretFile(id.Text, kTerminalKeyFile, privateKey.Text, etBase64)) return {};
  std::string key;
  try {
    key = Transcode(EncipheredKey, etHex, etBase64);
  } catch (const EDecodeError&) {
    return {};
  }
  TWipedText contentKey;
  // An empty content key would make the cipher pick a random one.
  if (!RsaDecrypt(privateKey.Text, key, contentKey.Text, etBase64) || contentKey.Text.empty()) return {};
  std::string result;
  try {
    if (!SymmetricDecrypt(EncipheredContent, kContentCipher, contentKey.Text, result, etHex)) return {};
  } catch (const EDecodeError&) {
    return {};
  }
  return result;
}

TSecretSealer::TSecretSealer(std::string_view IdHex) {
  TWipedText id;
  if (IdHex.empty() || !hex::Decode(IdHex, id.Text) || id.Text.empty()) return;
  // A key takes the first kSymmetricKeyLength bytes, the rest zero, as a key text does.
  const size_t n = std::min(id.Text.size(), sizeof OuterKey_);
  std::memcpy(OuterKey_, id.Text.data(), n);
  std::reverse(id.Text.begin(), id.Text.end());
  std::memcpy(InnerKey_, id.Text.data(), n);
  Ready_ = true;
}

TSecretSealer::~TSecretSealer() {
  WipeBytes(OuterKey_, sizeof OuterKey_);
  WipeBytes(InnerKey_, sizeof InnerKey_);
  WipeAll(Inner_);
}

bool TSecretSealer::Seal(std::string_view Plain, std::string& Sealed) {
  if (!Ready_) return false;
  Inner_.clear();
  Sealed.clear();
  return RunCipher(kSecretInnerCipher, InnerKey_, true, Plain, Inner_) &&
         RunCipher(kSecretOuterCipher, OuterKey_, true, Inner_, Sealed);
}

}  // namespace qv
