// The compressed and ASN.1 forms of the codec family, built into the engine's copy of the common
// units only. The compressed forms wrap a byte-to-text form around zlib streams: chunked ("zip:/",
// "zhb:/": 1 MiB pieces at level 9, each stream behind its 4-byte little-endian length) or whole
// buffer ("zm:/", "zh:/", "z113hb:/" and the prefix-less forms 9 and 18, default level). The ASN.1
// forms write the document text of the element tree of DER bytes.
//
// Decoders follow the codec table's rule: false when the text lacks the form's prefix or nothing
// follows it, otherwise `bytes` holds the result. Bytes that are no complete zlib stream, a bad chunk
// length and output beyond kMaxInflatedSize raise EDecodeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// No decode of a compressed form gives more bytes than this, so a short text cannot make the
// engine allocate without limit.
inline constexpr size_t kMaxInflatedSize = size_t{256} << 20;
// Input bytes per stream of the chunked forms.
inline constexpr size_t kZipChunkSize = size_t{1} << 20;
// Chunked texts nested inside chunked texts (the encoder never nests them) end in a decoding error
// this deep, so hostile text cannot exhaust the stack.
inline constexpr int kMaxZipNesting = 8;

// One zlib stream of all of Bytes at Level (Z_DEFAULT_COMPRESSION when negative).
std::string ZlibCompress(std::string_view Bytes, int Level = -1);
// The bytes of the zlib stream at the front of Stream (anything after its end is ignored); raises
// EDecodeError for an incomplete or corrupt stream and for output beyond Limit bytes.
std::string ZlibDecompress(std::string_view Stream, size_t Limit = kMaxInflatedSize);

// The chunk bytes of forms 4 and 5; empty input gives no chunk.
std::string ZipCompressChunks(std::string_view Bytes);
// Inflates every chunk in turn; the total output is bounded by Limit.
std::string ZipDecompressChunks(std::string_view Chunks, size_t Limit = kMaxInflatedSize);

// The bytes inflated on this thread so far, by every decode, those refused for their size too: the
// work that compressed text has cost.
uint64_t InflatedByteCount();

// Forms 4 and 5.
std::string EncodeZip(std::string_view bytes);
bool DecodeZip(std::string_view text, std::string& bytes);
std::string EncodeZhb(std::string_view bytes);
bool DecodeZhb(std::string_view text, std::string& bytes);

// The whole-buffer forms: the prefix (none for some), then the stream in the inner form.
std::string EncodeZlib(std::string_view Stream, int InnerType, std::string_view Prefix);
bool DecodeZlib(std::string_view Text, int InnerType, std::string_view Prefix, std::string& Bytes);

std::string EncodeZBase64(std::string_view bytes);  // form 9
bool DecodeZBase64(std::string_view text, std::string& bytes);
std::string EncodeZm(std::string_view bytes);  // form 10
bool DecodeZm(std::string_view text, std::string& bytes);
std::string EncodeZh(std::string_view bytes);  // form 17
bool DecodeZh(std::string_view text, std::string& bytes);
std::string EncodeZHex(std::string_view bytes);  // form 18
bool DecodeZHex(std::string_view text, std::string& bytes);

// Form 11: the inner text must be form 6; any other inner text decodes to no bytes.
std::string EncodeZ113hb(std::string_view bytes);
bool DecodeZ113hb(std::string_view text, std::string& bytes);

// Forms 13 ("asn1:/" + document text) and 14 (the document text alone). They reach the DER codec
// through the document tree's seam; while it is not installed, encoding gives '' and decoding no
// result. Bytes that are no DER give the prefix alone.
std::string EncodeAsn1(std::string_view Stream, bool WithPrefix);
bool DecodeAsn1(std::string_view Text, bool WithPrefix, std::string& Bytes);

std::string EncodeAsn1Prefixed(std::string_view bytes);  // form 13
bool DecodeAsn1Prefixed(std::string_view text, std::string& bytes);
std::string EncodeAsn1Bare(std::string_view bytes);  // form 14
bool DecodeAsn1Bare(std::string_view text, std::string& bytes);

}  // namespace qv
