// The compressed forms: prefixes, chunk framing, inner forms, refusals of hostile text, the output
// bound, and python3's zlib as an outside oracle both ways.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitEncodeForms.h"
#include "common/UnitEncodeZlib.h"
#include "tests/common/PythonOracle.h"

namespace qv {
namespace {

// kPrefixedCompressedForms leaves out etZBase64 and etZHex, whose texts carry no prefix, so
// recognition and prefix-only checks don't apply to them.
constexpr int kCompressedForms[] = {etZip, etZhb, etZBase64, etZm, etZ113hb, etZh, etZHex};
constexpr int kPrefixedCompressedForms[] = {etZip, etZhb, etZm, etZ113hb, etZh};

// Bytes are drawn from 0 to alphabet - 1; small alphabets give data that compresses well.
std::string RandomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(rng() % static_cast<uint32_t>(alphabet));
  return bytes;
}

// Builds the 4-byte little-endian length that starts each chunk; -1 gives four 0xFF bytes.
std::string LittleEndian(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((u >> shift) & 0xFF));
  return out;
}

// The input lengths of the chunks of chunk bytes, each chunk inflated on its own.
std::vector<size_t> ChunkInputLengths(std::string_view chunks) {
  std::vector<size_t> lengths;
  while (chunks.size() >= 4) {
    int32_t length = 0;
    std::memcpy(&length, chunks.data(), 4);
    EXPECT_GT(length, 0);
    const std::string_view stream = chunks.substr(4, static_cast<size_t>(length));
    // The second header byte distinguishes compression levels; the assertion expects the level-9
    // header on every chunk.
    EXPECT_EQ(stream.substr(0, 2), "\x78\xDA") << "chunks are compressed at level 9";
    lengths.push_back(ZlibDecompress(stream).size());
    chunks.remove_prefix(4 + static_cast<size_t>(length));
  }
  // Any leftover shorter than a length field means the framing didn't end cleanly.
  EXPECT_TRUE(chunks.empty());
  return lengths;
}

TEST(EncodeZlib, EmptyInput) {
  EXPECT_EQ(EncodeStream("", etZip), "zip:/");
  EXPECT_EQ(EncodeStream("", etZhb), "zhb:/");
  // One finished stream of nothing at the default level.
  EXPECT_EQ(EncodeStream("", etZh), "zh:/hexbin:/789C030000000001");
  EXPECT_EQ(EncodeStream("", etZHex), "789C030000000001");
  EXPECT_EQ(EncodeStream("", etZ113hb), "z113hb:/hexbin2:/x\x9C\x03#00#00#00#00\x01");
  // The chunked forms of nothing are their prefix alone, which gives no result.
  for (int type : kCompressedForms) {
    const TDecoded back = DecodeText(EncodeStream("", type), type);
    // etZip and etZhb encode nothing as the bare prefix, which is no result; the other forms
    // decode back to "".
    ASSERT_EQ(back.has_value(), type != etZip && type != etZhb) << type;
    if (back) {
      EXPECT_EQ(*back, "") << type;
    }
  }
}

TEST(EncodeZlib, PrefixAloneOrMissingKeepsTarget) {
  // The texts include prefixes of other forms and the empty text; none of them carries data for
  // the form under test.
  const std::string texts[] = {"zip:/", "zhb:/", "zm:/", "zh:/", "z113hb:/", "hexbin:/41", ""};
  for (int type : kPrefixedCompressedForms) {
    for (const std::string& text : texts) {
      const TDecoded kept = DecodeText(text, type, std::string("keep"));
      ASSERT_TRUE(kept.has_value()) << type << " " << text;
      EXPECT_EQ(*kept, "keep") << type << " " << text;
      EXPECT_FALSE(DecodeText(text, type).has_value()) << type << " " << text;
    }
  }
  // The prefix-less forms have nothing to read in an empty text.
  EXPECT_FALSE(DecodeText("", etZBase64).has_value());
  EXPECT_FALSE(DecodeText("", etZHex).has_value());
}

TEST(EncodeZlib, RoundTripByIdAndRecognition) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Inputs are one byte, every byte value, 5000 zeros, 100000 random bytes, and 70000 bytes drawn
  // from four values.
  const std::string inputs[] = {"a", all, std::string(5000, '\0'), RandomBytes(100000, 1), RandomBytes(70000, 2, 4)};
  for (int type : kCompressedForms) {
    for (const std::string& bytes : inputs) {
      const std::string text = EncodeStream(bytes, type);
      const TDecoded back = DecodeText(text, type);
      ASSERT_TRUE(back.has_value()) << type << ", length " << bytes.size();
      EXPECT_EQ(*back, bytes) << type << ", length " << bytes.size();
    }
  }
  // Only forms with a prefix can be recognised under etAuto.
  for (int type : kPrefixedCompressedForms) {
    const TDecoded back = DecodeText(EncodeStream(all, type), etAuto);
    ASSERT_TRUE(back.has_value()) << type;
    EXPECT_EQ(*back, all) << type;
  }
}

// Each compressed form wraps an inner form. zh and zHex show the zlib header 78 9C of the default
// level as hex, while z113hb shows those bytes raw, since hexbin2 leaves them unescaped.
TEST(EncodeZlib, ComposedPrefixes) {
  const struct {
    int type;
    std::string_view start;
  } cases[] = {{etZip, "zip:/hexbin:/"}, {etZhb, "zhb:/hexbin2:/"}, {etZm, "zm:/mime64:/"},
               {etZh, "zh:/hexbin:/789C"}, {etZ113hb, "z113hb:/hexbin2:/x\x9C"}, {etZHex, "789C"}};
  for (const auto& c : cases)
    EXPECT_TRUE(EncodeStream("some bytes", c.type).starts_with(c.start)) << c.type;
  EXPECT_EQ(EncodeStream("some bytes", etZm), "zm:/" + EncodeMime64(ZlibCompress("some bytes")));
}

// Chunks split the input at 1048576 bytes; 2500000 gives two full chunks and 402848 bytes.
// text.substr(5) drops "zip:/".
TEST(EncodeZlib, ChunksOfExactlyOneMebibyte) {
  const struct {
    size_t size;
    std::vector<size_t> chunks;
  } cases[] = {{1, {1}},
               {1048576, {1048576}},
               {1048577, {1048576, 1}},
               {2500000, {1048576, 1048576, 402848}}};
  for (const auto& c : cases) {
    const std::string bytes = RandomBytes(c.size, static_cast<uint32_t>(c.size), 16);
    const std::string text = EncodeStream(bytes, etZip);
    std::string chunks;
    ASSERT_TRUE(DecodeHexBin(text.substr(5), chunks));
    EXPECT_EQ(ChunkInputLengths(chunks), c.chunks) << c.size;
    EXPECT_EQ(DecodeString(text, etZip), bytes) << c.size;
    EXPECT_EQ(DecodeString(EncodeStream(bytes, etZhb), etZhb), bytes) << c.size;
  }
}

// The chunk bytes may sit in hexbin, hexbin2, mime64 or qvn64 after the outer prefix; bare hex has
// no prefix to name it.
TEST(EncodeZlib, ChunkedInnerTextInAnyRecognisedForm) {
  const std::string bytes = "inner text in another form";
  const std::string chunks = ZipCompressChunks(bytes);
  for (const std::string& inner : {EncodeHexBin(chunks), EncodeHexBin2(chunks), EncodeMime64(chunks), EncodeQvn64(chunks)}) {
    EXPECT_EQ(DecodeString("zip:/" + inner, etZip), bytes) << inner;
    EXPECT_EQ(DecodeString("zhb:/" + inner, etZhb), bytes) << inner;
  }
  // An inner text that no prefix names gives no result.
  EXPECT_FALSE(DecodeText("zip:/" + EncodeHex(chunks), etZip).has_value());
}

// Random bytes barely compress, so 400 of them yield more than 76 characters and therefore at
// least one line break. Without a prefix, etAuto can't recognise the text.
TEST(EncodeZlib, Form9IsBrokenBase64WithoutPrefix) {
  const std::string bytes = RandomBytes(400, 9);
  const std::string text = EncodeStream(bytes, etZBase64);
  ASSERT_GT(text.size(), 76u);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_EQ(text, EncodeBase64(ZlibCompress(bytes)));
  EXPECT_EQ(DecodeString(text, etZBase64), bytes);
  EXPECT_FALSE(DecodeText(text, etAuto).has_value());
}

// An outer prefix followed by an inner text of the wrong form, or by an inner prefix alone,
// decodes to empty bytes, both with and without a fallback. This differs from an outer prefix
// alone, which keeps the target.
TEST(EncodeZlib, InnerTextOfTheWrongFormGivesNoBytes) {
  const std::string stream = ZlibCompress("abc");
  const struct {
    const char* label;
    std::string text;
    int type;
  } cases[] = {
      {"z113hb_mime64", "z113hb:/" + EncodeMime64(stream), etZ113hb},
      {"z113hb_hexbin", "z113hb:/" + EncodeHexBin(stream), etZ113hb},
      {"z113hb_prefix_alone", "z113hb:/hexbin2:/", etZ113hb},
      {"zm_hexbin", "zm:/" + EncodeHexBin(stream), etZm},
      {"zh_prefix_alone", "zh:/hexbin:/", etZh},
  };
  for (const auto& c : cases) {
    const TDecoded result = DecodeText(c.text, c.type, std::string("keep"));
    ASSERT_TRUE(result.has_value()) << c.label;
    EXPECT_EQ(*result, "") << c.label;
    const TDecoded fresh = DecodeText(c.text, c.type);
    ASSERT_TRUE(fresh.has_value()) << c.label;
    EXPECT_EQ(*fresh, "") << c.label;
  }
}

TEST(EncodeZlib, CorruptInputsAreDecodingErrors) {
  const std::string stream = ZlibCompress("some bytes to compress");
  const std::string chunks = ZipCompressChunks("some bytes to compress");
  std::string flipped = stream;
  // Flipping bits in the middle damages the compressed data.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  std::string badSum = stream;
  // The last byte belongs to the stream's Adler-32 trailer, so only the checksum is wrong.
  badSum.back() = static_cast<char>(badSum.back() ^ 1);
  const struct {
    const char* label;
    std::string text;
    int type;
  } cases[] = {
      {"negative_length", "zip:/" + EncodeHexBin(LittleEndian(-1) + stream), etZip},
      {"length_past_end", "zip:/" + EncodeHexBin(LittleEndian(static_cast<int32_t>(stream.size() + 1)) + stream), etZip},
      {"largest_length", "zip:/" + EncodeHexBin(LittleEndian(INT32_MAX) + stream), etZip},
      {"zero_length", "zhb:/" + EncodeHexBin2(LittleEndian(0)), etZhb},
      {"one_trailing_byte", "zip:/" + EncodeHexBin(chunks + "\x01"), etZip},
      {"three_trailing_bytes", "zip:/" + EncodeHexBin(chunks + "abc"), etZip},
      {"length_cut_short", "zip:/hexbin:/0A00", etZip},
      {"chunk_not_zlib", "zip:/" + EncodeHexBin(LittleEndian(3) + "abc"), etZip},
      {"chunk_truncated", "zip:/" + EncodeHexBin(LittleEndian(static_cast<int32_t>(stream.size() - 5)) + stream.substr(0, stream.size() - 5)), etZip},
      {"whole_not_zlib", "zh:/hexbin:/00", etZh},
      {"whole_empty_stream", "zh:/hexbin:/0", etZh},
      {"whole_truncated", "zh:/" + EncodeHexBin(stream.substr(0, stream.size() - 1)), etZh},
      {"whole_header_only", "zm:/" + EncodeMime64(stream.substr(0, 2)), etZm},
      {"whole_flipped", "z113hb:/" + EncodeHexBin2(flipped), etZ113hb},
      {"whole_bad_checksum", EncodeHex(badSum), etZHex},
      {"form9_junk", "not a stream", etZBase64},
      {"recognised", "zh:/hexbin:/00", etAuto},
      {"nested_too_deep", [] {
         // 20000 nested "zip:/" prefixes under etAuto must throw rather than recurse without
         // limit.
         std::string text;
         for (int i = 0; i < 20000; ++i) text += "zip:/";
         return text + "hexbin:/00";
       }(), etAuto},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(DecodeText(c.text, c.type), EDecodeError) << c.label;
  }
  // Documents name form 10 by word; there the error is caught and the result stays as it was.
  std::string result = "before";
  ConvertByName("zm:/" + EncodeMime64(flipped), "zm", false, result);
  EXPECT_EQ(result, "before");
  ConvertByName(EncodeStream("after", etZm), "ZM", false, result);
  EXPECT_EQ(result, "after");
}

TEST(EncodeZlib, BytesAfterTheStreamEndAreIgnored) {
  const std::string stream = ZlibCompress("abc");
  // Bytes after the end of a zlib stream are ignored.
  EXPECT_EQ(DecodeString("zh:/" + EncodeHexBin(stream + "trailing"), etZh), "abc");
  // Inside a chunk, too: the chunk's length still says where the next one starts.
  const std::string chunk = stream + "xy";
  // The chunk length covers the two stray bytes, so the next chunk is still found and "def"
  // follows "abc".
  const std::string chunks = LittleEndian(static_cast<int32_t>(chunk.size())) + chunk + ZipCompressChunks("def");
  EXPECT_EQ(DecodeString("zip:/" + EncodeHexBin(chunks), etZip), "abcdef");
}

TEST(EncodeZlib, NestingThatTheEncoderNeverWritesStillDecodesWhenShallow) {
  const std::string inner = ZipCompressChunks("abc");
  const std::string outer = ZipCompressChunks(inner);
  // The outer chunks inflate to the inner chunk bytes.
  EXPECT_EQ(DecodeString("zip:/zip:/" + EncodeHexBin(outer), etZip), "abc");
}

TEST(EncodeZlib, OutputBound) {
  const std::string zeros(1000, '\0');
  const std::string stream = ZlibCompress(zeros);
  // A bound equal to the inflated size passes, and one byte less throws.
  EXPECT_EQ(ZlibDecompress(stream, 1000), zeros);
  EXPECT_THROW(ZlibDecompress(stream, 999), EDecodeError);
  // The bound is on all chunks together.
  const std::string chunks = ZipCompressChunks(std::string(600, 'a')) + ZipCompressChunks(std::string(600, 'b'));
  // The limit applies to the sum over chunks: 600 + 600 fits 1200 but not 1199.
  EXPECT_EQ(ZipDecompressChunks(chunks, 1200).size(), 1200u);
  EXPECT_THROW(ZipDecompressChunks(chunks, 1199), EDecodeError);
}

// A stream of n zero bytes, compressed piece by piece so the input never exists whole.
std::string CompressedZeros(size_t n) {
  z_stream z{};
  // Run-length matching finds the longest matches at once.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
  const std::string piece(1 << 20, '\0');
  std::string out;
  std::string buffer(1 << 16, '\0');
  size_t left = n;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // Refills only once the previous piece is fully consumed, charging each piece against what is
    // left.
    if (z.avail_in == 0 && left > 0) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z.avail_in = static_cast<uInt>(std::min(left, piece.size()));
      left -= z.avail_in;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    // Z_FINISH is requested only when all input has been handed over and consumed; the loop runs
    // until deflate reports Z_STREAM_END.
    status = deflate(&z, left == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

// A compressed text under 1 MiB whose inflated size is one byte over kMaxInflatedSize must throw,
// both as a whole stream and as a single chunk recognised under etAuto.
TEST(EncodeZlib, ShortTextsCannotInflateBeyondTheBound) {
  const std::string bomb = CompressedZeros(kMaxInflatedSize + 1);
  ASSERT_LT(bomb.size(), 1u << 20);
  EXPECT_THROW(DecodeText("zh:/" + EncodeHexBin(bomb), etZh), EDecodeError);
  const std::string chunks = LittleEndian(static_cast<int32_t>(bomb.size())) + bomb;
  EXPECT_THROW(DecodeText("zip:/" + EncodeHexBin(chunks), etAuto), EDecodeError);
}

// InflatedByteCount shows that inflating stops after exactly limit + 1 bytes. With two chunks of n
// bytes and limits below n, the overflow already happens inside the first chunk.
TEST(EncodeZlib, InflatingStopsOneBytePastTheLimit) {
  const size_t n = size_t{1} << 20;
  const std::string stream = CompressedZeros(n);
  const std::string chunks = LittleEndian(static_cast<int32_t>(stream.size())) + stream;
  for (size_t limit : {size_t{0}, size_t{1000}, n - 1}) {
    uint64_t before = InflatedByteCount();
    EXPECT_THROW(ZlibDecompress(stream, limit), EDecodeError);
    EXPECT_EQ(InflatedByteCount() - before, limit + 1) << limit;
    before = InflatedByteCount();
    EXPECT_THROW(ZipDecompressChunks(chunks + chunks, limit), EDecodeError);
    EXPECT_EQ(InflatedByteCount() - before, limit + 1) << limit;
  }
  // At a limit of exactly n, all n bytes are inflated and counted, with no extra byte.
  const uint64_t before = InflatedByteCount();
  EXPECT_EQ(ZlibDecompress(stream, n), std::string(n, '\0'));
  EXPECT_EQ(InflatedByteCount() - before, n);
}

// python3 reads our texts: each line holds a form id and the hex of our text; the answer is the hex
// of the decoded bytes.
const char kPythonInflates[] = R"py(import base64, binascii, re, struct, sys, zlib
def chunks(data):
    out, at = b"", 0
    while at < len(data):
        (n,) = struct.unpack("<i", data[at:at + 4])
        out += zlib.decompress(data[at + 4:at + 4 + n])
        at += 4 + n
    return out
def hexbin2(text):
    return re.sub(rb"#(..)", lambda m: binascii.unhexlify(m.group(1)), text[len(b"hexbin2:/"):])
for line in sys.stdin:
    form, text = line.split()
    form, text = int(form), binascii.unhexlify(text)
    if form == 4: data = chunks(binascii.unhexlify(text[len(b"zip:/hexbin:/"):]))
    elif form == 5: data = chunks(hexbin2(text[len(b"zhb:/"):]))
    elif form == 9: data = zlib.decompress(base64.b64decode(text.replace(b"\r\n", b"")))
    elif form == 10: data = zlib.decompress(base64.b64decode(text[len(b"zm:/mime64:/"):]))
    elif form == 11: data = zlib.decompress(hexbin2(text[len(b"z113hb:/"):]))
    elif form == 17: data = zlib.decompress(binascii.unhexlify(text[len(b"zh:/hexbin:/"):]))
    elif form == 18: data = zlib.decompress(binascii.unhexlify(text))
    print(binascii.hexlify(data).decode())
)py";

// Each line holds the form id and the hex of our text, so the text's own blanks can't split the
// line. The 2500000-byte input adds multi-chunk texts.
TEST(EncodeZlibOracle, PythonReadsOurTexts) {
  std::vector<std::string> inputs = RandomInputs(81, 150, false);
  inputs.push_back(RandomBytes(2500000, 3, 8));
  std::vector<std::string> lines;
  std::vector<std::pair<int, size_t>> asked;
  for (size_t i = 0; i < inputs.size(); ++i)
    for (int type : kCompressedForms) {
      lines.push_back(std::to_string(type) + " " + EncodeHex(EncodeStream(inputs[i], type)));
      asked.emplace_back(type, i);
    }
  const auto rows = AskPython(kPythonInflates, lines);
  ASSERT_EQ(rows.size(), lines.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto [type, i] = asked[r];
    // A row holds at most the one hex field; an empty row stands for empty decoded bytes.
    ASSERT_LE(rows[r].size(), 1u) << "form " << type << ", input " << i;
    EXPECT_EQ(rows[r].empty() ? std::string() : Unhex(rows[r][0]), inputs[i]) << "form " << type << ", length " << inputs[i].size();
  }
}

// python3 writes the texts: per input, the whole-buffer stream at its default level and the chunk
// bytes at level 9, both as hex.
const char kPythonEncodes[] = R"py(import binascii, struct, sys, zlib
for line in sys.stdin:
    data = binascii.unhexlify(line.strip())
    chunked = b""
    for at in range(0, len(data), 1 << 20):
        c = zlib.compress(data[at:at + (1 << 20)], 9)
        chunked += struct.pack("<i", len(c)) + c
    print(zlib.compress(data).hex().upper() + "\t" + chunked.hex().upper())
)py";

// Python compresses each input twice, once whole at its default level and once in 1 MiB chunks at
// level 9. Each result is wrapped in every form here and decoded, some under etAuto.
TEST(EncodeZlibOracle, WeReadPythonsStreams) {
  std::vector<std::string> inputs = RandomInputs(82, 150, false);
  inputs.push_back(RandomBytes(2200000, 4, 8));
  std::vector<std::string> lines;
  for (const std::string& bytes : inputs) lines.push_back(EncodeHex(bytes));
  const auto rows = AskPython(kPythonEncodes, lines);
  ASSERT_EQ(rows.size(), inputs.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 2u) << i;
    const std::string stream = Unhex(rows[i][0]);
    const std::string chunks = Unhex(rows[i][1]);
    const std::string& bytes = inputs[i];
    // rows[i][0] is already upper-case hex, so it serves directly as the hexbin and bare hex text.
    EXPECT_EQ(DecodeString("zh:/hexbin:/" + rows[i][0], etZh), bytes) << "length " << bytes.size();
    EXPECT_EQ(DecodeString(rows[i][0], etZHex), bytes) << "length " << bytes.size();
    EXPECT_EQ(DecodeString("zm:/" + EncodeMime64(stream), etAuto), bytes) << "length " << bytes.size();
    EXPECT_EQ(DecodeString(EncodeBase64(stream), etZBase64), bytes) << "length " << bytes.size();
    EXPECT_EQ(DecodeString("z113hb:/" + EncodeHexBin2(stream), etZ113hb), bytes) << "length " << bytes.size();
    EXPECT_EQ(DecodeString("zip:/hexbin:/" + rows[i][1], etAuto), bytes) << "length " << bytes.size();
    EXPECT_EQ(DecodeString("zhb:/" + EncodeHexBin2(chunks), etZhb), bytes) << "length " << bytes.size();
  }
}

}  // namespace
}  // namespace qv
