// IDEA for the cipher table, from libgcrypt: the crypto library of this system has no IDEA.
// It behaves as the library's own ciphers do when given no IV.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

enum class TIdeaMode : uint8_t { None, Cbc, Ecb, Ofb };

inline constexpr int kIdeaKeyLength = 16;
inline constexpr int kIdeaBlockLength = 8;

// True when libgcrypt offers IDEA (it initialises libgcrypt when nobody has yet).
bool IdeaAvailable();

// Enciphers or deciphers Source with the first 16 bytes of Key and appends the result to Dest.
// The IV is all zero; CBC and ECB add the standard block padding (1 to 8 bytes of their count) and
// check it when deciphering; OFB is a stream. False (Dest unchanged) when the cipher refuses the
// data: a deciphered length that is not a whole number of blocks, or bad padding.
bool IdeaCipher(TIdeaMode Mode, const uint8_t* Key, bool Encrypt, std::string_view Source,
                std::string& Dest);

}  // namespace qv
