#include "engine/UnitLocalSecrets.h"

#include "common/UnitEncode.h"
#include "common/UnitFileEncodeUtils.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitOpenSSL.h"
#include "platform/PlatformHex.h"

namespace qv {
namespace {

// Cipher ids of the two layers.
constexpr uint8_t kInnerCipher = 0;   // Blowfish-CBC
constexpr uint8_t kOuterCipher = 13;  // IDEA-CBC

}  // namespace

TWipedText::~TWipedText() { WipeString(Text); }

bool ReadTerminalId(std::string& AId) { return LoadFileEncoded(kTerminalIdFile, AId, etHex); }

bool SecretFile(std::string_view Id, std::string_view FileName, std::string& Data, bool Write, int Codec) {
  TWipedText id{std::string(Id)};
  if (id.Text.empty() && !ReadTerminalId(id.Text)) return false;
  if (id.Text.empty() || !hex::IsHex(id.Text)) return false;

  TWipedText outerKey{Transcode(id.Text, etHex, etBase64)};
  TWipedText reversed{ReverseChunks(id.Text, 2)};
  TWipedText innerKey{Transcode(reversed.Text, etHex, etBase64)};
  if (outerKey.Text.empty() || innerKey.Text.empty()) return false;

  TWipedText t1, t2;
  if (Write) {
    return SymmetricEncrypt(Data, kInnerCipher, innerKey.Text, t1.Text, Codec) &&
           SymmetricEncrypt(t1.Text, kOuterCipher, outerKey.Text, t2.Text, Codec) &&
           SaveFileDecoded(FileName, t2.Text, Codec, platform::FileAccess::OwnerOnly);
  }
  TWipedText plain;
  if (!LoadFileEncoded(FileName, t2.Text, Codec) ||
      !SymmetricDecrypt(t2.Text, kOuterCipher, outerKey.Text, t1.Text, Codec) ||
      !SymmetricDecrypt(t1.Text, kInnerCipher, innerKey.Text, plain.Text, Codec))
    return false;
  Data.swap(plain.Text);
  return true;
}

bool ReadSecretFile(std::string_view Id, std::string_view FileName, std::string& Data, int Codec) {
  return SecretFile(Id, FileName, Data, false, Codec);
}

bool WriteSecretFile(std::string_view Id, std::string_view FileName, std::string_view Data, int Codec) {
  TWipedText data{std::string(Data)};
  return SecretFile(Id, FileName, data.Text, true, Codec);
}

}  // namespace qv
