// python3's base64, binascii and json modules as outside oracles for the byte-to-text forms.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/UnitEncodeForms.h"
#include "tests/common/PythonOracle.h"

namespace qv {
namespace {

// The script reads one hex line per input and prints four tab-separated fields: upper-case hex,
// base64 on one line, the hex of base64 broken after each 76-character line with CRLF, and the hex
// of the qvn64 text (empty for empty input). Hex carries the CRLF and arbitrary bytes safely
// through the line-based pipe.
const char kByteForms[] = R"(import base64, binascii, sys
qvn = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                      bytes(range(48, 112)))
for line in sys.stdin:
    data = binascii.unhexlify(line.strip())
    b64 = base64.b64encode(data)
    lines = [b64[i:i + 76] for i in range(0, len(b64), 76)]
    broken = b"".join(l + b"\r\n" if len(l) == 76 else l for l in lines)
    pad = b64.count(b"=")
    q = b"qvn64:" + str(pad).encode() + b"/" + b64.replace(b"=", b"A").translate(qvn) if data else b""
    print("\t".join(x.decode() for x in (binascii.hexlify(data).upper(), b64,
                                          binascii.hexlify(broken).upper(), binascii.hexlify(q).upper())))
)";

// Inputs are sent as hex lines so any byte survives stdin; rows must come back one per input, in
// order.
TEST(EncodeFormsOracle, HexBase64AndQvn64AgreeWithPython) {
  const std::vector<std::string> inputs = RandomInputs(77, 400, false);
  std::vector<std::string> lines;
  for (const std::string& bytes : inputs) lines.push_back(EncodeHex(bytes));
  const auto rows = AskPython(kByteForms, lines);
  ASSERT_EQ(rows.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& bytes = inputs[i];
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 4u) << "row " << i;
    // binascii.hexlify(..).upper()
    EXPECT_EQ(EncodeHex(bytes), row[0]) << "hex, length " << bytes.size();
    // base64.b64encode, on one line behind the prefix and broken every 76 characters
    EXPECT_EQ(EncodeMime64(bytes), "mime64:/" + row[1]) << "mime64, length " << bytes.size();
    // EncodeBase64 ends every full 76-character line with CRLF, including a final full line; a
    // shorter last line gets none.
    EXPECT_EQ(EncodeBase64(bytes), Unhex(row[2])) << "base64, length " << bytes.size();
    // the base64 alphabet translated to the characters 48 + v, with the pad count in front
    EXPECT_EQ(EncodeQvn64(bytes), Unhex(row[3])) << "qvn64, length " << bytes.size();

    // The decoder must read both Python's single-line text and the broken form, so it must skip
    // CRLF.
    std::string back;
    ASSERT_TRUE(DecodeBase64(row[1], back));
    EXPECT_EQ(back, bytes) << "base64 decoding python's text, length " << bytes.size();
    ASSERT_TRUE(DecodeBase64(Unhex(row[2]), back));
    EXPECT_EQ(back, bytes) << "base64 decoding broken lines, length " << bytes.size();
  }
}

// Python decodes what the system writes: binascii.unhexlify and base64.b64decode (which, without
// validation, skips the line breaks as the system's reader does).
const char kPythonDecodes[] = R"(import base64, binascii, sys
for line in sys.stdin:
    hex_text, b64_text = line.rstrip("\n").split("\t")
    from_hex = binascii.unhexlify(hex_text)
    from_b64 = base64.b64decode(binascii.unhexlify(b64_text), validate=False)
    print(binascii.hexlify(from_hex).upper().decode() + "\t" + binascii.hexlify(from_b64).upper().decode())
)";

// The reverse direction: the system's hex and broken base64 are hex-wrapped for transport and must
// decode in Python to the original bytes.
TEST(EncodeFormsOracle, PythonReadsWhatTheSystemWrites) {
  const std::vector<std::string> inputs = RandomInputs(78, 300, false);
  std::vector<std::string> lines;
  for (const std::string& bytes : inputs) lines.push_back(EncodeHex(bytes) + "\t" + EncodeHex(EncodeBase64(bytes)));
  const auto rows = AskPython(kPythonDecodes, lines);
  ASSERT_EQ(rows.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 2u) << "row " << i;
    EXPECT_EQ(Unhex(rows[i][0]), inputs[i]) << "hex, length " << inputs[i].size();
    EXPECT_EQ(Unhex(rows[i][1]), inputs[i]) << "base64, length " << inputs[i].size();
  }
}

// Python decodes texts with what the decoders pass over: base64 with blanks, line breaks and other
// bytes anywhere (base64.b64decode without validation discards them), hexadecimal in mixed case
// (binascii.unhexlify).
const char kPythonDecodesLoose[] = R"(import base64, binascii, sys
for line in sys.stdin:
    b64_text, hex_text = line.rstrip("\n").split("\t")
    from_b64 = base64.b64decode(binascii.unhexlify(b64_text), validate=False)
    from_hex = binascii.unhexlify(binascii.unhexlify(hex_text))
    print(binascii.hexlify(from_b64).upper().decode() + "\t" + binascii.hexlify(from_hex).upper().decode())
)";

// Base64 text gets junk inserted before each character: the while loop adds one junk byte with
// chance 1/8 and can repeat, so runs of junk are possible. Hex letters are lowercased at random.
// Python's lenient decoders must agree with the system's, and both must restore the input.
TEST(EncodeFormsOracle, DecodersAgreeWithPythonOverWhatTheyPassOver) {
  const std::vector<std::string> inputs = RandomInputs(80, 400, false);
  std::mt19937 rng(81);
  // The length of 11 keeps the trailing NUL as one of the junk bytes.
  const std::string junk = std::string("\r\n\t !*-.\x80\xFF\0", 11);
  std::vector<std::string> b64Texts, hexTexts, lines;
  for (const std::string& bytes : inputs) {
    std::string b64;
    // substr(8) drops the "mime64:/" prefix, leaving bare base64.
    for (char c : EncodeMime64(bytes).substr(8)) {
      while (rng() % 8 == 0) b64 += junk[rng() % junk.size()];
      b64 += c;
    }
    std::string hex = EncodeHex(bytes);
    // Only letters change case: the digits sort below 'A'.
    for (char& c : hex)
      if (c >= 'A' && rng() % 2) c = static_cast<char>(c - 'A' + 'a');
    // Both texts are hex-wrapped for transport; Python unhexlifies the hex field twice to reach
    // the bytes.
    lines.push_back(EncodeHex(b64) + "\t" + EncodeHex(hex));
    b64Texts.push_back(std::move(b64));
    hexTexts.push_back(std::move(hex));
  }
  const auto rows = AskPython(kPythonDecodesLoose, lines);
  ASSERT_EQ(rows.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 2u) << "row " << i;
    std::string back;
    ASSERT_TRUE(DecodeBase64(b64Texts[i], back));
    EXPECT_EQ(back, Unhex(rows[i][0])) << "base64, length " << inputs[i].size();
    EXPECT_EQ(back, inputs[i]) << "base64, length " << inputs[i].size();
    ASSERT_TRUE(DecodeHex(hexTexts[i], back));
    EXPECT_EQ(back, Unhex(rows[i][1])) << "hex, length " << inputs[i].size();
  }
}

// json.dumps escapes as JSON does ("\u00XX" for the other control and high bytes), and json.loads
// reads the system's escapes; bytes are taken as Latin-1 code points.
const char kPythonJson[] = R"(import binascii, json, sys
for line in sys.stdin:
    raw_hex, ours_hex = line.rstrip("\n").split("\t")
    text = binascii.unhexlify(raw_hex).decode("latin-1")
    dumped = json.dumps(text, ensure_ascii=True)[1:-1]
    loaded = json.loads('"' + binascii.unhexlify(ours_hex).decode("latin-1") + '"', strict=False)
    print(binascii.hexlify(dumped.encode("ascii")).upper().decode() + "\t" +
          binascii.hexlify(loaded.encode("latin-1")).upper().decode())
)";

TEST(EncodeFormsOracle, JsonAgreesWithPython) {
  std::vector<std::string> inputs = RandomInputs(79, 300, true);
  inputs.push_back("C:\\Users\\x");
  inputs.push_back("C:\\Temp\\a");
  inputs.push_back("C:\\new\\u0041");
  std::vector<std::string> lines;
  for (const std::string& bytes : inputs) lines.push_back(EncodeHex(bytes) + "\t" + EncodeHex(EncodeJson(bytes)));
  const auto rows = AskPython(kPythonJson, lines);
  ASSERT_EQ(rows.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 2u) << "row " << i;
    std::string back;
    ASSERT_TRUE(DecodeJson(Unhex(rows[i][0]), back));
    EXPECT_EQ(back, inputs[i]) << "decoding json.dumps, length " << inputs[i].size();
    // json.loads of the system's JSON text, taken as Latin-1, must give back the original bytes.
    EXPECT_EQ(Unhex(rows[i][1]), inputs[i]) << "json.loads of our text, length " << inputs[i].size();
  }
}

}  // namespace
}  // namespace qv
