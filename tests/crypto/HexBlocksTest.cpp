// The block-wise hex of large values beside the plain one of the platform: every byte value, every
// length around the block size (the tails), and a bad digit at every place; the writer's options
// (upper case, a value taken from outside the tree) and the reader of DER bytes beside the hex one.
#include "crypto/UnitHexBlocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "platform/PlatformHex.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

std::string HexBlocksPattern(size_t Size) {
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<char>(i * 37 + (i >> 8) * 11);
  return bytes;
}

std::string HexBlocksLower(std::string Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

TEST(HexBlocks, EncodeAndDecodeAsThePlainForm) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  for (const std::string& bytes : {all, HexBlocksPattern(1000)}) {
    std::string hex(2 * bytes.size(), '?');
    hexblocks::EncodeTo(hex.data(), bytes);
    EXPECT_EQ(hex, hex::Encode(bytes));
    std::string back(bytes.size(), '\0');
    for (const std::string& either : {hex, HexBlocksLower(hex)}) {
      ASSERT_TRUE(hexblocks::IsHex(either));
      hexblocks::DecodeTo(reinterpret_cast<uint8_t*>(back.data()), either);
      EXPECT_EQ(back, bytes);
    }
  }
  for (size_t size = 0; size <= 70; ++size) {
    SCOPED_TRACE(size);
    const std::string bytes = HexBlocksPattern(size);
    std::string hex(2 * size + 1, '!');
    hexblocks::EncodeTo(hex.data(), bytes);
    EXPECT_EQ(hex, hex::Encode(bytes) + "!");  // nothing written past the end
    std::string back(size + 1, '!');
    hexblocks::DecodeTo(reinterpret_cast<uint8_t*>(back.data()), HexBlocksLower(hex.substr(0, 2 * size)));
    EXPECT_EQ(back, bytes + "!");
  }
}

TEST(HexBlocks, CopyUpperCasesAndFindsEveryBadDigit) {
  const std::string hex = HexBlocksLower(hex::Encode(HexBlocksPattern(40)));
  std::string out(hex.size(), '\0');
  ASSERT_TRUE(hexblocks::CopyTo(out.data(), hex, true));
  EXPECT_EQ(out, hex::Encode(HexBlocksPattern(40)));
  ASSERT_TRUE(hexblocks::CopyTo(out.data(), hex, false));
  EXPECT_EQ(out, hex);
  // Every character that is no digit, at every place of a block and of the tail.
  for (int c = 0; c < 256; ++c) {
    if (hex::IsDigit(static_cast<char>(c))) continue;
    for (size_t at : {size_t{0}, size_t{7}, size_t{15}, size_t{16}, size_t{31}, size_t{64}, hex.size() - 1}) {
      std::string bad = hex;
      bad[at] = static_cast<char>(c);
      EXPECT_FALSE(hexblocks::CopyTo(out.data(), bad, true)) << c << " at " << at;
      EXPECT_FALSE(hexblocks::IsHex(bad)) << c << " at " << at;
      EXPECT_EQ(hexblocks::IsHex(bad), hex::IsHex(bad));
    }
  }
  EXPECT_FALSE(hexblocks::IsHex("ABC"));
  EXPECT_TRUE(hexblocks::IsHex(""));
}

TEST(HexBlocks, WriterOptionsGiveTheUpperCasedTextAndTheSlotValue) {
  TXmlDoc tree("SEQUENCE");
  TXmlDoc* binary = tree.New("OCTETSTRING");
  binary->SetPropValue("Binary", "1");
  binary->SetPropValue("Value", "0a0B" + HexBlocksLower(hex::Encode(HexBlocksPattern(300))));
  TXmlDoc* slot = tree.New("OCTETSTRING");
  slot->SetPropValue("Value", "not this");
  tree.New("BINARY")->SetValue("0201ff");

  std::string plain;
  ASSERT_TRUE(Asn1TreeToDer(tree, plain));
  std::string upper = plain;
  for (char& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  TAsn1WriteOptions options;
  options.UpperCase = true;
  std::string der;
  ASSERT_TRUE(Asn1TreeToDerWith(tree, options, der));
  EXPECT_EQ(der, upper);

  // The slot's value and Binary come from the options; the tree stays as it was.
  const std::string content = HexBlocksPattern(70000);
  TXmlDoc expected;
  expected.Clone(&tree);
  expected.Nodes()[1]->SetPropValue("Value", content);
  std::string want;
  ASSERT_TRUE(Asn1TreeToDer(expected, want));
  options.UpperCase = false;
  options.Slot = slot;
  options.SlotValue = content;
  options.Capacity = 10;  // too small: the buffer grows
  ASSERT_TRUE(Asn1TreeToDerWith(tree, options, der));
  EXPECT_EQ(der, want);
  EXPECT_EQ(slot->PropValue("Value"), "not this");
  options.SlotBinary = true;
  options.SlotValue = "ABCDEG";
  EXPECT_FALSE(Asn1TreeToDerWith(tree, options, der));
  options.SlotValue = "abcdef";
  ASSERT_TRUE(Asn1TreeToDerWith(tree, options, der));
  EXPECT_NE(der.find("0403abcdef"), std::string::npos);
}

// The reader of bytes gives the tree and the count that the reader of their hex gives: committed
// messages, a trailing byte, a cut element, one byte and none.
TEST(HexBlocks, BytesReadAsTheirHex) {
  const auto fixtures = std::filesystem::path(QV_FIXTURES_DIR) / "cms";
  std::vector<std::string> inputs;
  for (const char* name : {"attached-binary.der", "tst-token.der", "bundle-crls.der"})
    inputs.push_back(qvtest::ReadFileBytes(fixtures / name));
  const std::string message = inputs[0];
  inputs.push_back(message + "\x05");
  inputs.push_back(message + std::string("\x00\x00", 2));
  inputs.push_back(message.substr(0, message.size() / 2));
  inputs.push_back(std::string("\x30\x80\x02\x01\x01\x00\x00", 7));
  inputs.push_back("\x30");
  inputs.push_back("");
  for (const std::string& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    TXmlDoc fromHex, fromBytes;
    const int a = Asn1DerToTree(fromHex, hex::Encode(bytes));
    const int b = Asn1DerBytesToTree(fromBytes, bytes);
    EXPECT_EQ(a, b);
    EXPECT_EQ(fromHex.XML(), fromBytes.XML());
  }
}

}  // namespace
}  // namespace qv
