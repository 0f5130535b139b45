#include "engine/UnitLocalSecrets.h"

#include <exception>

#include "common/UnitEncode.h"
#include "common/UnitFileEncodeUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitOpenSSL.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"

namespace qv {
namespace {

// Cipher ids of the two layers.
constexpr uint8_t kInnerCipher = 0;   // Blowfish-CBC
constexpr uint8_t kOuterCipher = 13;  // IDEA-CBC

// The terminal's files are used only when no account but root and ours could have written them:
// another account's id or key would make this terminal hers.
bool TrustedSecret(std::string_view FileName) {
  try {
    return platform::TrustFile(ExpandPathMacros(FileName));
  } catch (const std::exception&) {
    return false;
  }
}

// The two key texts of the secret files of a terminal id ('' for the id of id.dat); false for an
// id that is empty, unreadable or not hexadecimal.
bool SecretKeys(std::string_view Id, TWipedText& OuterKey, TWipedText& InnerKey) {
  TWipedText id{std::string(Id)};
  if (id.Text.empty() && !ReadTerminalId(id.Text)) return false;
  if (id.Text.empty() || !hex::IsHex(id.Text)) return false;
  OuterKey.Text = Transcode(id.Text, etHex, etBase64);
  TWipedText reversed{ReverseChunks(id.Text, 2)};
  InnerKey.Text = Transcode(reversed.Text, etHex, etBase64);
  return !OuterKey.Text.empty() && !InnerKey.Text.empty();
}

}  // namespace

TWipedText::~TWipedText() { WipeString(Text); }

bool ReadTerminalId(std::string& AId) {
  return TrustedSecret(kTerminalIdFile) && LoadFileEncoded(kTerminalIdFile, AId, etHex);
}

bool SealSecret(std::string_view Id, std::string_view Data, int Codec, std::string& Sealed) {
  TWipedText outerKey, innerKey, t1, t2;
  if (!SecretKeys(Id, outerKey, innerKey) || !SymmetricEncrypt(Data, kInnerCipher, innerKey.Text, t1.Text, Codec) ||
      !SymmetricEncrypt(t1.Text, kOuterCipher, outerKey.Text, t2.Text, Codec))
    return false;
  Sealed.swap(t2.Text);
  return true;
}

bool SecretFile(std::string_view Id, std::string_view FileName, std::string& Data, bool Write, int Codec) {
  TWipedText t2;
  if (Write)
    return SealSecret(Id, Data, Codec, t2.Text) &&
           SaveFileDecoded(FileName, t2.Text, Codec, platform::FileAccess::OwnerOnly);
  TWipedText outerKey, innerKey, t1, plain;
  if (!SecretKeys(Id, outerKey, innerKey) || !TrustedSecret(FileName) || !LoadFileEncoded(FileName, t2.Text, Codec) ||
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
