// Hexadecimal text of large values, sixteen characters at a step where the processor allows: the
// DER writer and the digests of hex content spend most of their time here on a large content.
// Digits out are upper case, as everywhere; digits in may be of either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/PlatformHex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::hexblocks {

// Out[0 .. 2 * Bytes.size()) := two upper-case digits a byte.
inline void EncodeTo(char* Out, std::string_view Bytes) {
  const auto* in = reinterpret_cast<const uint8_t*>(Bytes.data());
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9), zero = _mm_set1_epi8('0'),
                letters = _mm_set1_epi8('A' - '0' - 10);
  const auto digits = [&](__m128i N) {
    return _mm_add_epi8(_mm_add_epi8(N, zero), _mm_and_si128(_mm_cmpgt_epi8(N, nine), letters));
  };
  for (; i + 16 <= Bytes.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = digits(_mm_and_si128(_mm_srli_epi16(v, 4), low));
    const __m128i lo = digits(_mm_and_si128(v, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * i), _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
  }
#endif
  for (; i < Bytes.size(); ++i) {
    Out[2 * i] = hex::kDigits[in[i] >> 4];
    Out[2 * i + 1] = hex::kDigits[in[i] & 15];
  }
}

// Out[0 .. Hex.size()) := Hex, its letters in upper case when Upper; true when every character is a
// hex digit (Out then holds the copy; otherwise what it holds has no meaning). The length is not
// checked.
inline bool CopyTo(char* Out, std::string_view Hex, bool Upper) {
  size_t i = 0;
  bool valid = true;
#if defined(__SSE2__)
  const __m128i belowZero = _mm_set1_epi8('0' - 1), aboveNine = _mm_set1_epi8('9' + 1),
                belowA = _mm_set1_epi8('a' - 1), aboveF = _mm_set1_epi8('f' + 1), caseBit = _mm_set1_epi8(0x20);
  const __m128i upperMask = Upper ? caseBit : _mm_setzero_si128();
  for (; i + 16 <= Hex.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hex.data() + i));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, belowZero), _mm_cmplt_epi8(v, aboveNine));
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, belowA), _mm_cmplt_epi8(v, aboveF));
    const __m128i folded = _mm_or_si128(v, caseBit);
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, belowA), _mm_cmplt_epi8(folded, aboveF));
    if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) valid = false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), _mm_sub_epi8(v, _mm_and_si128(lower, upperMask)));
  }
#endif
  for (; i < Hex.size(); ++i) {
    const char c = Hex[i];
    if (!hex::IsDigit(c)) valid = false;
    Out[i] = Upper && c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return valid;
}

// Even length and nothing but hex digits of either case (hex::IsHex, faster on long texts).
inline bool IsHex(std::string_view Hex) {
  if (Hex.size() % 2) return false;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i belowZero = _mm_set1_epi8('0' - 1), aboveNine = _mm_set1_epi8('9' + 1),
                belowA = _mm_set1_epi8('a' - 1), aboveF = _mm_set1_epi8('f' + 1), caseBit = _mm_set1_epi8(0x20);
  for (; i + 16 <= Hex.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hex.data() + i));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, belowZero), _mm_cmplt_epi8(v, aboveNine));
    const __m128i folded = _mm_or_si128(v, caseBit);
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, belowA), _mm_cmplt_epi8(folded, aboveF));
    if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  }
#endif
  for (; i < Hex.size(); ++i)
    if (!hex::IsDigit(Hex[i])) return false;
  return true;
}

// Out[0 .. Hex.size() / 2) := the bytes of Hex, which must be hex of even length (IsHex).
inline void DecodeTo(uint8_t* Out, std::string_view Hex) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x0F), one = _mm_set1_epi8(1), byteMask = _mm_set1_epi16(0x00FF);
  // A digit's value: its low four bits, plus 9 for a letter (bit 40 set in either case).
  const auto values = [&](__m128i V) {
    const __m128i letter = _mm_and_si128(_mm_srli_epi16(V, 6), one);
    return _mm_add_epi8(_mm_and_si128(V, low), _mm_add_epi8(_mm_slli_epi16(letter, 3), letter));
  };
  const auto pairs = [&](__m128i N) {  // 16-bit lanes of (first digit, second digit) into one byte
    return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(N, 4), byteMask), _mm_srli_epi16(N, 8));
  };
  for (; i + 32 <= Hex.size(); i += 32) {
    const __m128i a = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Hex.data() + i)));
    const __m128i b = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Hex.data() + i + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i / 2), _mm_packus_epi16(pairs(a), pairs(b)));
  }
#endif
  for (; i + 1 < Hex.size(); i += 2) Out[i / 2] = static_cast<uint8_t>(hex::ValueOf(Hex[i]) << 4 | hex::ValueOf(Hex[i + 1]));
}

}  // namespace qv::hexblocks
