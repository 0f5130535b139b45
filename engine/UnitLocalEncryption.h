// Data that an envelope addresses to this terminal: a content key enciphered with RSA-OAEP (SHA-1)
// for the terminal's public key, and the content enciphered with IDEA-CBC under that key.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The plain content as upper-case hexadecimal; '' when the terminal id or key cannot be read, RSA
// refuses the key or gives an empty one, or the content does not decipher. Both arguments are
// upper-case hexadecimal. Raises ECryptError when the terminal's key text does not load as an RSA
// key.
std::string DecryptForTerminal(std::string_view EncipheredKey, std::string_view EncipheredContent);

}  // namespace qv
