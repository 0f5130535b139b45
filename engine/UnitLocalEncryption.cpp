#include "engine/UnitLocalEncryption.h"

#include "common/UnitEncode.h"
#include "common/UnitEncodeError.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalSecrets.h"

namespace qv {
namespace {

constexpr uint8_t kContentCipher = 13;  // IDEA-CBC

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

}  // namespace qv
