#include "common/UnitFileEncodeUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/UnitEncode.h"
#include "common/UnitEncodeForms.h"
#include "common/UnitFileUtils.h"
#include "tests/common/TestDrive.h"
#include "tests/support/FreedBlockWatch.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qvtest::ReadFileBytes;
using qvtest::WriteFileBytes;

// The forms these tests use, installed where this build does not dispatch to them yet.
class FileEncodeTest : public qvtest::TestDrive {
protected:
  static void SetUpTestSuite() {
    const struct {
      int type;
      TFormEncoder encode;
      TFormDecoder decode;
    } forms[] = {{etHex, EncodeHex, DecodeHex}, {etHexBin2, EncodeHexBin2, DecodeHexBin2}, {etBase64, EncodeBase64, DecodeBase64}};
    for (const auto& f : forms)
      if (EncodeStream("x", f.type).empty()) InstallEncodeForm(f.type, f.encode, f.decode);
  }
};

const std::string kBytes("say \"hi\"\0\xFF", 10);

struct LoadCase {
  const char* label;
  int type;
  std::string text;
};

TEST_F(FileEncodeTest, LoadFileEncodedGivesTheBytesInTheForm) {
  WriteFileBytes(Root() / "Temp" / "cert.der", kBytes);
  const LoadCase cases[] = {
      {"auto_is_hexbin2", etAuto, "hexbin2:/say #22hi#22#00\xFF"},
      {"hexbin2", etHexBin2, "hexbin2:/say #22hi#22#00\xFF"},
      {"hex", etHex, "736179202268692200FF"},
      {"base64", etBase64, "c2F5ICJoaSIA/w=="},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    ASSERT_TRUE(LoadFileEncoded("($MyTemp)\\cert.der", text, c.type));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(DecodeString(text, c.type), kBytes);
  }
}

TEST_F(FileEncodeTest, LoadFileEncodedOfNoFileLeavesTheText) {
  fs::create_directories(Root() / "folder");
  for (const char* path : {"C:\\missing.der", "C:\\folder", "\\\\server\\share\\x"}) {
    std::string text = "kept";
    EXPECT_FALSE(LoadFileEncoded(path, text, etHex)) << path;
    EXPECT_EQ(text, "kept") << path;
  }
}

struct SaveCase {
  const char* label;
  std::string text;
  int type;
  bool saved;
  std::string content;  // of the file afterwards ("old" when it was left)
};

TEST_F(FileEncodeTest, SaveFileDecodedWritesOnlyWhatDecodes) {
  const SaveCase cases[] = {
      {"hex", "4142", etHex, true, "AB"},
      {"hexbin2", "hexbin2:/a#00b", etHexBin2, true, std::string("a\0b", 3)},
      {"auto_recognises", "hexbin2:/x", etAuto, true, "x"},
      {"empty_result_writes_empty_file", "", etHex, true, ""},
      {"missing_prefix", "a#00b", etHexBin2, false, "old"},
      {"prefix_only", "hexbin2:/", etHexBin2, false, "old"},
      {"does_not_decode", "&#xZZ;", etXml, false, "old"},
      {"unknown_form", "41", 99, false, "old"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(Root() / "out.bin", "old");
    EXPECT_EQ(SaveFileDecoded("C:\\out.bin", c.text, c.type), c.saved);
    EXPECT_EQ(ReadFileBytes(Root() / "out.bin"), c.content);
  }
  // Nothing else is left in the folder, no temporary file of a replace either.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Root())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Temp", "out.bin"}));
}

TEST_F(FileEncodeTest, SaveFileDecodedCreatesTheFolder) {
  EXPECT_TRUE(SaveFileDecoded("($CommomProgramData)\\Q\\Certs\\a.cer", "00FF", etHex));
  EXPECT_EQ(ReadFileBytes(Root() / "ProgramData" / "Q" / "Certs" / "a.cer"), std::string("\0\xFF", 2));
}

TEST_F(FileEncodeTest, SaveFileDecodedKeepsTheOldFileWhenTheWriteFails) {
  WriteFileBytes(Root() / "kp.dat", "old key");
  const int code = qvtest::WithFullDisk([] {
    return SaveFileDecoded("C:\\kp.dat", std::string(20000, 'A'), etHex) ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(Root() / "kp.dat"), "old key");
}

// Bytes that stand for a key: every byte value, in an order of its own for each Step, so that a copy
// another case left in memory that was freed before its watch began is not taken for one of these;
// none of them is in the text of a form.
std::string KeyBytes(unsigned Step) {
  std::string key(6000, '\0');  // past the full disk's 4096 bytes
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>((i * Step + 7) & 0xFF);
  return key;
}

// Decoded bytes may be a key: none of them is left in a freed block, whether the file is written
// or not.
struct TWipeRow {
  const char* name;
  const char* path;
  int type;
  bool fullDisk;
  bool saved;
  unsigned step;  // of the key bytes, one for each row
};

const TWipeRow kWipeRows[] = {
    {"hex_written", "C:\\key.pfx", etHex, false, true, 131},
    {"base64_written", "C:\\key.pfx", etBase64, false, true, 137},
    {"hexbin2_written", "C:\\key.pfx", etHexBin2, false, true, 139},
    {"a_folder_in_the_place", "C:\\folder", etHex, false, false, 149},
    {"disk_full", "C:\\key.pfx", etHex, true, false, 151},
};

class DecodedBytesWipe : public FileEncodeTest, public testing::WithParamInterface<TWipeRow> {};

TEST_P(DecodedBytesWipe, NoFreedBlockHoldsThem) {
  const TWipeRow& row = GetParam();
  const std::string key = KeyBytes(row.step);
  const std::string piece = key.substr(0, 64);
  const std::string text = EncodeStream(key, row.type);
  fs::create_directories(Root() / "folder");
  // The count of freed blocks holding the piece, and 100 more when the file was written.
  auto save = [&] {
    bool saved = false;
    const int freed = qvtest::FreedBlocksHolding(piece, [&] { saved = SaveFileDecoded(row.path, text, row.type); });
    return freed + (saved ? 100 : 0);
  };
  const int result = row.fullDisk ? qvtest::WithFullDisk(save) : save();
  EXPECT_EQ(result, row.saved ? 100 : 0);
  if (row.saved) {
    EXPECT_EQ(ReadFileBytes(Host(row.path)), key);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodedBytesWipe, testing::ValuesIn(kWipeRows), qvtest::RowName{});

// The bytes read from a file (the terminal's identifier is one) are not left in a freed block either.
TEST_F(FileEncodeTest, LoadFileEncodedLeavesNoneOfTheBytesInAFreedBlock) {
  for (const auto& [encoding, step] : {std::pair{etHex, 157u}, std::pair{etBase64, 163u}, std::pair{etHexBin2, 167u}}) {
    const auto type = encoding;  // a lambda below takes it, which a structured binding cannot be
    SCOPED_TRACE(type);
    const std::string key = KeyBytes(step);
    WriteFileBytes(Root() / "key.pfx", key);
    std::string text;
    bool loaded = false;
    EXPECT_EQ(qvtest::FreedBlocksHolding(key.substr(0, 64), [&] { loaded = LoadFileEncoded("C:\\key.pfx", text, type); }),
              0);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(text, EncodeStream(key, type));
  }
}

// A private key passes through a temporary file: it stays readable by the owner only until it is
// wiped.
TEST_F(FileEncodeTest, AKeyInATemporaryFileStaysPrivateUntilWiped) {
  const std::string name = TempFileName(".tmp");
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(SaveFileDecoded(name, "3082010A0282010100", etHex));
  struct stat st {};
  ASSERT_EQ(stat(Host(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text;
  ASSERT_TRUE(LoadFileEncoded(name, text, etHex));
  EXPECT_EQ(text, "3082010A0282010100");
  WipeFile(name);
  EXPECT_FALSE(FileExistsExpanded(name));
  EXPECT_TRUE(fs::is_empty(Root() / "Temp"));
}

}  // namespace
}  // namespace qv
