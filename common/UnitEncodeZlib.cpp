#include "common/UnitEncodeZlib.h"

// Only the engine's copy links zlib and the DER seam; the other builds leave these forms out.
#if !defined(QV_PROFILE_CLOCK) && !defined(QV_PROFILE_SERVICE)

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "common/UnitByteCursor.h"
#include "common/UnitEncode.h"
#include "common/UnitEncodeForms.h"
#include "common/UnitXmlDoc.h"

namespace qv {
namespace {

constexpr std::string_view kZipPrefix = "zip:/";
constexpr std::string_view kZhbPrefix = "zhb:/";
constexpr std::string_view kZmPrefix = "zm:/";
constexpr std::string_view kZhPrefix = "zh:/";
constexpr std::string_view kZ113hbPrefix = "z113hb:/";
constexpr std::string_view kAsn1Prefix = "asn1:/";
constexpr int kChunkLevel = 9;

// zlib counts in 32-bit units; longer inputs are fed in pieces.
uInt PieceSize(size_t n) { return static_cast<uInt>(std::min<size_t>(n, UINT_MAX)); }

// Hands zlib the next piece once it has taken the last one.
void FeedInput(z_stream& z, const Bytef*& in, size_t& inputLeft) {
  if (z.avail_in > 0 || inputLeft == 0) return;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = PieceSize(inputLeft);
  in += z.avail_in;
  inputLeft -= z.avail_in;
}

thread_local uint64_t gInflated = 0;

// Appends the bytes of the zlib stream at the front of Stream to Out; Out never grows beyond Limit.
// zlib writes into a small stage that is appended, so no output byte is cleared before it is written.
// zlib is never asked for more than one byte beyond Limit, so a stream that inflates past it costs
// no more work than Limit does. What was inflated stays in Out when the limit ends the stream.
void InflateAppend(std::string_view Stream, size_t Limit, std::string& Out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  struct TEnd {
    z_stream& z;
    ~TEnd() { inflateEnd(&z); }
  } end{z};
  if (Out.size() > Limit) throw EDecodeError("decompressed data too large");
  const Bytef* in = reinterpret_cast<const Bytef*>(Stream.data());
  size_t inputLeft = Stream.size();
  // Deflate rarely shrinks data below a quarter, so that much room avoids most regrowth.
  Out.reserve(std::min(Limit, Out.size() + std::min<size_t>(4 * Stream.size(), kMaxInflatedSize)));
  Bytef stage[16384];
  for (;;) {
    FeedInput(z, in, inputLeft);
    const size_t left = Limit - Out.size();
    const size_t room = left < sizeof stage ? left + 1 : sizeof stage;
    z.next_out = stage;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = room - z.avail_out;
    gInflated += produced;
    if (produced > Limit - Out.size()) throw EDecodeError("decompressed data too large");
    Out.append(reinterpret_cast<const char*>(stage), produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc == Z_BUF_ERROR && (z.avail_out == 0 || (z.avail_in == 0 && inputLeft > 0))) continue;
    throw EDecodeError(rc == Z_BUF_ERROR ? "zlib stream cut short" : "corrupt zlib stream");
  }
}

// The chunked and whole-buffer texts both start with an outer prefix and carry an inner text.
bool TakeOuter(std::string_view text, std::string_view prefix, std::string_view& rest) {
  if (prefix.empty()) {
    rest = text;
    return !text.empty();
  }
  return TakePrefixed(text, prefix, rest);
}

// A value read while a document is parsed draws on what that parse may still inflate, so that many
// small compressed values cannot add up to more than one may. Outside a parse each decode has the
// cap of its own.
size_t InflateAllowance() {
  const TParseBudget* budget = CurrentParseBudget();
  return budget ? std::min(kMaxInflatedSize, budget->InflateLeft) : kMaxInflatedSize;
}

void ChargeInflated(size_t Bytes) {
  if (TParseBudget* budget = CurrentParseBudget()) budget->InflateLeft -= std::min(Bytes, budget->InflateLeft);
}

// Inflates into Out through Inflate and charges what it inflated, also when it fails: a value
// refused for its size has spent that work all the same.
template <class F>
void InflateCharged(std::string& Out, F&& Inflate) {
  const uint64_t before = gInflated;
  try {
    Inflate(Out);
  } catch (...) {
    ChargeInflated(static_cast<size_t>(gInflated - before));
    throw;
  }
  ChargeInflated(static_cast<size_t>(gInflated - before));
}

void InflateChunksAppend(std::string_view Chunks, size_t Limit, std::string& Out) {
  TByteCursor in(Chunks);
  uint32_t bits = 0;
  std::string_view stream;
  while (!in.Empty()) {
    if (!in.TakeU32LE(bits)) throw EDecodeError("chunk length cut short");
    const int32_t length = static_cast<int32_t>(bits);
    if (length < 0) throw EDecodeError("negative chunk length");
    if (!in.Take(static_cast<size_t>(length), stream)) throw EDecodeError("chunk reaches past the end");
    InflateAppend(stream, Limit, Out);
  }
}

thread_local int gZipNesting = 0;

struct TZipNesting {
  TZipNesting() {
    if (gZipNesting >= kMaxZipNesting) throw EDecodeError("compressed text nested too deep");
    ++gZipNesting;
  }
  ~TZipNesting() { --gZipNesting; }
  TZipNesting(const TZipNesting&) = delete;
  TZipNesting& operator=(const TZipNesting&) = delete;
};

std::string EncodeChunked(std::string_view bytes, std::string_view prefix, int innerType) {
  std::string text(prefix);
  const std::string chunks = ZipCompressChunks(bytes);
  if (!chunks.empty()) text += EncodeStream(chunks, innerType);
  return text;
}

// The inner text of a chunked form may be in any recognised form.
bool DecodeChunked(std::string_view text, std::string_view prefix, std::string& bytes) {
  std::string_view rest;
  if (!TakePrefixed(text, prefix, rest)) return false;
  TZipNesting nesting;
  const TDecoded chunks = DecodeText(rest, etAuto);
  if (!chunks) return false;
  std::string out;
  const size_t allowance = InflateAllowance();
  InflateCharged(out, [&](std::string& o) { InflateChunksAppend(*chunks, allowance, o); });
  bytes = std::move(out);
  return true;
}

}  // namespace

std::string ZlibCompress(std::string_view Bytes, int Level) {
  z_stream z{};
  const int rc = deflateInit(&z, Level < 0 ? Z_DEFAULT_COMPRESSION : Level);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw std::invalid_argument("bad zlib compression level");
  struct TEnd {
    z_stream& z;
    ~TEnd() { deflateEnd(&z); }
  } end{z};
  std::string out;
  out.reserve(deflateBound(&z, Bytes.size()));
  const Bytef* in = reinterpret_cast<const Bytef*>(Bytes.data());
  size_t inputLeft = Bytes.size();
  Bytef stage[16384];
  for (;;) {
    FeedInput(z, in, inputLeft);
    z.next_out = stage;
    z.avail_out = sizeof stage;
    const int status = deflate(&z, inputLeft == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(stage), sizeof stage - z.avail_out);
    if (status == Z_STREAM_END) break;
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK && status != Z_BUF_ERROR) throw std::runtime_error("zlib compression failed");
  }
  return out;
}

std::string ZlibDecompress(std::string_view Stream, size_t Limit) {
  std::string out;
  InflateAppend(Stream, Limit, out);
  return out;
}

std::string ZipCompressChunks(std::string_view Bytes) {
  std::string chunks;
  for (size_t at = 0; at < Bytes.size(); at += kZipChunkSize) {
    const std::string stream = ZlibCompress(Bytes.substr(at, kZipChunkSize), kChunkLevel);
    const uint32_t length = static_cast<uint32_t>(stream.size());
    for (int shift = 0; shift < 32; shift += 8) chunks.push_back(static_cast<char>((length >> shift) & 0xFF));
    chunks += stream;
  }
  return chunks;
}

std::string ZipDecompressChunks(std::string_view Chunks, size_t Limit) {
  std::string out;
  InflateChunksAppend(Chunks, Limit, out);
  return out;
}

uint64_t InflatedByteCount() { return gInflated; }

std::string EncodeZip(std::string_view bytes) { return EncodeChunked(bytes, kZipPrefix, etHexBin); }
bool DecodeZip(std::string_view text, std::string& bytes) { return DecodeChunked(text, kZipPrefix, bytes); }
std::string EncodeZhb(std::string_view bytes) { return EncodeChunked(bytes, kZhbPrefix, etHexBin2); }
bool DecodeZhb(std::string_view text, std::string& bytes) { return DecodeChunked(text, kZhbPrefix, bytes); }

std::string EncodeZlib(std::string_view Stream, int InnerType, std::string_view Prefix) {
  return std::string(Prefix) + EncodeStream(ZlibCompress(Stream), InnerType);
}

// An inner text that is not of the inner form gives no bytes (a result all the same).
bool DecodeZlib(std::string_view Text, int InnerType, std::string_view Prefix, std::string& Bytes) {
  std::string_view rest;
  if (!TakeOuter(Text, Prefix, rest)) return false;
  const TDecoded stream = DecodeText(rest, InnerType);
  std::string out;
  if (stream) {
    const size_t allowance = InflateAllowance();
    InflateCharged(out, [&](std::string& o) { InflateAppend(*stream, allowance, o); });
  }
  Bytes = std::move(out);
  return true;
}

std::string EncodeZBase64(std::string_view bytes) { return EncodeZlib(bytes, etBase64, {}); }
bool DecodeZBase64(std::string_view text, std::string& bytes) { return DecodeZlib(text, etBase64, {}, bytes); }
std::string EncodeZm(std::string_view bytes) { return EncodeZlib(bytes, etMime64, kZmPrefix); }
bool DecodeZm(std::string_view text, std::string& bytes) { return DecodeZlib(text, etMime64, kZmPrefix, bytes); }
std::string EncodeZh(std::string_view bytes) { return EncodeZlib(bytes, etHexBin, kZhPrefix); }
bool DecodeZh(std::string_view text, std::string& bytes) { return DecodeZlib(text, etHexBin, kZhPrefix, bytes); }
std::string EncodeZHex(std::string_view bytes) { return EncodeZlib(bytes, etHex, {}); }
bool DecodeZHex(std::string_view text, std::string& bytes) { return DecodeZlib(text, etHex, {}, bytes); }
std::string EncodeZ113hb(std::string_view bytes) { return EncodeZlib(bytes, etHexBin2, kZ113hbPrefix); }
bool DecodeZ113hb(std::string_view text, std::string& bytes) {
  return DecodeZlib(text, etHexBin2, kZ113hbPrefix, bytes);
}

std::string EncodeAsn1(std::string_view Stream, bool WithPrefix) {
  if (!Asn1DerToTreeHook) return {};
  std::string text(WithPrefix ? kAsn1Prefix : std::string_view());
  if (Stream.empty()) return text;
  TXmlDoc tree;
  if (Asn1DerToTreeHook(tree, EncodeHex(Stream)) > 0) text += tree.XML();
  return text;
}

bool DecodeAsn1(std::string_view Text, bool WithPrefix, std::string& Bytes) {
  if (!Asn1TreeToDerHook) return false;
  std::string_view rest;
  if (!TakeOuter(Text, WithPrefix ? kAsn1Prefix : std::string_view(), rest)) return false;
  TXmlDoc tree;
  tree.SetXML(rest);
  const std::string der = Asn1TreeToDerHook(tree);
  if (der.empty()) return false;
  return DecodeHex(der, Bytes);
}

std::string EncodeAsn1Prefixed(std::string_view bytes) { return EncodeAsn1(bytes, true); }
bool DecodeAsn1Prefixed(std::string_view text, std::string& bytes) { return DecodeAsn1(text, true, bytes); }
std::string EncodeAsn1Bare(std::string_view bytes) { return EncodeAsn1(bytes, false); }
bool DecodeAsn1Bare(std::string_view text, std::string& bytes) { return DecodeAsn1(text, false, bytes); }

}  // namespace qv

#endif
