// Data that an envelope addresses to this terminal: a content key enciphered with RSA-OAEP (SHA-1)
// for the terminal's public key, and the content enciphered with IDEA-CBC under that key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/UnitOpenSSL.h"

namespace qv {

// The plain content as upper-case hexadecimal; '' when the terminal id or key cannot be read, RSA
// refuses the key or gives an empty one, or the content does not decipher. Both arguments are
// upper-case hexadecimal. Raises ECryptError when the terminal's key text does not load as an RSA
// key.
std::string DecryptForTerminal(std::string_view EncipheredKey, std::string_view EncipheredContent);

// The secret-file form of the terminal (IDEA-CBC under the id's bytes over Blowfish-CBC under the
// same bytes reversed, as UnitLocalSecrets writes it) over bytes, with the two keys built once: for
// a writer of many secret files, the upload parts. Keys and the working buffer are wiped when it
// goes.
class TSecretSealer {
public:
  // IdHex: the terminal id in hexadecimal; an empty or not hexadecimal id makes no keys (Ready
  // false), as no key would mean random ones.
  explicit TSecretSealer(std::string_view IdHex);
  ~TSecretSealer();
  TSecretSealer(const TSecretSealer&) = delete;
  TSecretSealer& operator=(const TSecretSealer&) = delete;

  bool Ready() const { return Ready_; }
  // Sealed := the bytes of the secret file that holds Plain. False when not ready or
  // a cipher refuses; raises ECryptError when the crypto library lacks its cipher entries.
  bool Seal(std::string_view Plain, std::string& Sealed);

private:
  uint8_t OuterKey_[kSymmetricKeyLength] = {};
  uint8_t InnerKey_[kSymmetricKeyLength] = {};
  std::string Inner_;  // the inner layer, kept from part to part so that it is wiped once
  bool Ready_ = false;
};

}  // namespace qv
