// Upload parts: names, numbering and sizes, each part deciphered and read field by field by a
// Python reader of its own, all-or-nothing writing under injected failures, refused requests, and
// the removal of temporary parts a crash left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalEncryption.h"
#include "engine/UnitLocalLog.h"
#include "engine/UnitLocalSecrets.h"
#include "engine/UnitLocalTrust.h"
#include "engine/UnitLocalUpload.h"
#include "platform/PlatformHex.h"
#include "tests/engine/EngineExports.h"
#include "tests/engine/FixedClockDrive.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kTerminalId = "00112233445566778899AABBCCDDEEFF";
const std::string kEntryId = "0123456789ABCDEF0123456789ABCDEF";
// 2026-01-02 01:30:00.000 UTC; at the bias of 180 local time is 2026-01-01 22:30.
constexpr int64_t kNowUtc = 1767317400000;
constexpr int64_t kYear2000Utc = 946684800000;

using TFields = std::map<std::string, std::string>;

// What the Python reader found: one field map per part file, in the order given, and "whole".
struct TReading {
  int exitCode = -1;
  std::vector<TFields> parts;
  TFields whole;
  std::string content;
};

std::string Base36(uint64_t N, int Width) {
  std::string out(size_t(Width), '0');
  for (int i = Width - 1; i >= 0; --i, N /= 36) out[size_t(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[N % 36];
  return out;
}

// Bytes of a recognisable pattern, so a part cut at the wrong place shows.
std::string PatternBytes(size_t N) {
  std::string out(N, '\0');
  for (size_t i = 0; i < N; ++i) out[i] = char((i * 7 + i / 251) & 0xFF);
  return out;
}

std::string Sha1Of(const fs::path& File) {
  const auto r = qvtest::RunShell("sha1sum " + qvtest::ShellQuote(File.string()));
  std::string hex = r.output.substr(0, 40);
  for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

class UploadFolder : public qvtest::FixedClockDrive {
protected:
  void SetUp() override {
    FixedClockDrive::SetUp();
    LoadCryptoLibrary();
    InstallAsn1Accessors();
    Fix(kNowUtc, 180);
    WriteId(kTerminalId);
  }
  void TearDown() override {
    SetUploadPartHook(nullptr);
    SetUploadRenameHook(nullptr);
    UnloadCryptoLibrary();
    FixedClockDrive::TearDown();
  }
  static std::string Unhex(const std::string& Hex) {
    std::string out;
    EXPECT_TRUE(hex::Decode(Hex, out));
    return out;
  }
  void WriteId(const std::string& IdHex) {
    const fs::path id = Host(ExpandPathMacros(kTerminalIdFile));
    fs::create_directories(id.parent_path());
    qvtest::WriteFileBytes(id, Unhex(IdHex));
  }
  void RemoveId() { fs::remove(Host(ExpandPathMacros(kTerminalIdFile))); }
  fs::path Folder() const { return Host(ExpandPathMacros(kLogsFolder)); }
  // A moment of the platform's clock as the time of a file.
  static fs::file_time_type FileTime(int64_t UtcMs) {
    return std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(UtcMs)));
  }
  // Files of the logs folder, each holding its own name and last written AgeMs before now.
  void PlaceFiles(const std::vector<std::pair<std::string, int64_t>>& NamesAndAges) const {
    fs::create_directories(Folder());
    for (const auto& [name, ageMs] : NamesAndAges) {
      qvtest::WriteFileBytes(Folder() / name, name);
      fs::last_write_time(Folder() / name, FileTime(kNowUtc - ageMs));
    }
  }
  // Every file of the logs folder last written AgeMs before now.
  void AgeFiles(int64_t AgeMs) const {
    for (const auto& e : fs::directory_iterator(Folder())) fs::last_write_time(e.path(), FileTime(kNowUtc - AgeMs));
  }
  // The names in the logs folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (fs::exists(Folder()))
      for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs a request element (its text) through the command's handler, as Execute does.
  bool Run(const std::string& Xml, TXmlDoc** Request = nullptr) {
    root_ = std::make_unique<TXmlDoc>();
    TXmlDoc* request = root_->New("PrepareUpload");
    request->SetXML(Xml);
    return RunRequest(*request, Request);
  }
  bool RunRequest(TXmlDoc& Request, TXmlDoc** Out = nullptr) {
    TXmlDoc* response = root_->New("Response");
    const std::string word = Request.Name();
    const bool result = word == "Log" ? LogCommand(Request, *response) : PrepareUploadCommand(Request, *response);
    EXPECT_EQ(response->NodeCount(), 0);
    EXPECT_EQ(response->Value(), "");
    if (Out) *Out = &Request;
    return result;
  }
  // A request built in code, for values that the text form would not carry.
  TXmlDoc& NewRequest(const std::string& Word = "PrepareUpload") {
    root_ = std::make_unique<TXmlDoc>();
    return *root_->New(Word);
  }

  // Every part file of the folder read by the Python reader, in name order.
  TReading Read() {
    TReading reading;
    std::string command = "python3 " + qvtest::ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/read-upload-part.py") +
                          " --id " + kTerminalId + " --content " + qvtest::ShellQuote((Root() / "content.bin").string());
    for (const std::string& name : Files()) command += " " + qvtest::ShellQuote((Folder() / name).string());
    const auto r = qvtest::RunShell(command);
    reading.exitCode = r.exitCode;
    if (r.exitCode != 0) return reading;
    std::istringstream lines(r.output);
    std::string line;
    TFields* current = &reading.whole;
    while (std::getline(lines, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      if (key == "file") {
        reading.parts.emplace_back();
        current = &reading.parts.back();
      } else if (key == "whole") {
        current = &reading.whole;
      }
      (*current)[key] = line.substr(eq + 1);
    }
    reading.content = qvtest::ReadFileBytes(Root() / "content.bin");
    return reading;
  }
  // Read, skipping the test where Python's package cannot decipher.
  bool ReadOrSkip(TReading& Reading) {
    Reading = Read();
    if (Reading.exitCode == 3) return false;
    EXPECT_EQ(Reading.exitCode, 0);
    return Reading.exitCode == 0;
  }

  // T of a UTC moment: its first 7 base-36 digits count the seconds since 2000, then 2 digits of
  // its milliseconds.
  static std::string TimePrefix(int64_t UtcMs) {
    return Base36(uint64_t((UtcMs - kYear2000Utc) / 1000), 7) + Base36(uint64_t((UtcMs - kYear2000Utc) % 1000), 2);
  }

  std::unique_ptr<TXmlDoc> root_;
};

// The names of one entry: "Log " + T + " - " + ID + " - " + number + extension.
struct TName {
  std::string t, id, number, ext;
};

bool SplitName(const std::string& Name, TName& Out) {
  static const std::regex pattern("^Log ([0-9A-Z]{12}) - (.*) - ([0-9]{10})(\\.LUP|\\.LCP)$");
  std::smatch m;
  if (!std::regex_match(Name, m, pattern)) return false;
  Out = {m[1], m[2], m[3], m[4]};
  return true;
}

struct TSizeRow {
  const char* name;
  size_t hexChars;
  std::vector<int> parts;          // part numbers of the files
  std::vector<size_t> partBytes;   // content bytes of each
};

const TSizeRow kSizes[] = {
    {"empty", 0, {}, {}},
    {"one_byte", 2, {1}, {1}},
    {"just_under_a_part", 51198, {1}, {25599}},
    {"one_whole_part", 51200, {1}, {25600}},
    {"one_byte_over", 51202, {0, 1, 2}, {0, 25600, 1}},
    {"two_whole_parts", 102400, {0, 1, 2}, {0, 25600, 25600}},
    {"two_parts_and_a_byte", 102402, {0, 1, 2, 3}, {0, 25600, 25600, 1}},
};

class UploadSizes : public UploadFolder, public testing::WithParamInterface<TSizeRow> {};

TEST_P(UploadSizes, CutsTheContentIntoPartsThatReadBackFieldByField) {
  const TSizeRow& row = GetParam();
  const std::string bytes = PatternBytes(row.hexChars / 2);
  ASSERT_TRUE(Run("<PrepareUpload><ID>" + kEntryId + "</ID><Kind>5</Kind><Encode>12</Encode><Content>" +
                  hex::Encode(bytes) + "</Content></PrepareUpload>"));
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), row.parts.size());
  if (files.empty()) return;

  std::string t;
  for (size_t i = 0; i < files.size(); ++i) {
    TName name;
    ASSERT_TRUE(SplitName(files[i], name)) << files[i];
    if (i == 0) t = name.t;
    EXPECT_EQ(name.t, t);
    EXPECT_EQ(name.id, kEntryId);
    EXPECT_EQ(name.number, std::string(10 - std::to_string(row.parts[i]).size(), '0') + std::to_string(row.parts[i]));
    EXPECT_EQ(name.ext, ".LUP");
  }
  // No moment given: now, in UTC.
  EXPECT_EQ(t.substr(0, 9), TimePrefix(kNowUtc));

  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  ASSERT_EQ(reading.parts.size(), files.size());
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string hostDigest = Sha1Of(self);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    TFields& f = reading.parts[i];
    EXPECT_EQ(f["kind"], "5");
    EXPECT_EQ(f["empty"], "");
    EXPECT_EQ(f["flag"], "00");
    EXPECT_EQ(f["id"], kEntryId);
    EXPECT_EQ(f["critical"], "00");
    // Local 22:30 is 01:30 UTC; the header carries it moved by the bias once more.
    EXPECT_EQ(f["moment"], "260102043000Z");
    EXPECT_EQ(f["filename"], "");
    EXPECT_EQ(f["digest"], reading.whole["whole"]);
    EXPECT_EQ(f["count"], std::to_string(row.parts.size() == 1 ? 1 : row.parts.size() - 1));
    EXPECT_EQ(f["host"], hex::Encode(HostFileName()));
    EXPECT_EQ(f["hostdigest"], hostDigest);
    EXPECT_EQ(f["part"], std::to_string(row.parts[i]));
    EXPECT_EQ(f["partbytes"], std::to_string(row.partBytes[i]));
    EXPECT_EQ(f["partdigest"], f["partsha1"]);
  }
  EXPECT_EQ(reading.content, bytes);
  // With one part, its digest is that of the whole.
  if (files.size() == 1) {
    EXPECT_EQ(reading.parts[0]["partdigest"], reading.whole["whole"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadSizes, testing::ValuesIn(kSizes), qvtest::RowName{});

// The part files are byte for byte what the DER writer gives for the whole record, sealed by the
// secret-file writer, whatever the size of the fields' lengths and of the part number.
struct TBytesRow {
  const char* name;
  size_t bytes;
  bool asFile;
};

const TBytesRow kBytesRows[] = {
    {"one_byte", 1, false},
    {"short_lengths", 100, false},
    {"content_length_127", 127, false},
    {"content_length_128", 128, false},
    {"content_length_255", 255, false},
    {"content_length_256", 256, false},
    {"one_whole_part", 25600, false},
    {"two_parts", 25601, false},
    {"three_parts_from_a_file", 51201, true},
    // Part numbers from 128 take two bytes.
    {"one_hundred_and_thirty_parts", 129 * 25600 + 1, true},
};

class UploadBytes : public UploadFolder, public testing::WithParamInterface<TBytesRow> {};

TEST_P(UploadBytes, AreWhatTheTreeWriterAndTheSecretFileGive) {
  const TBytesRow& row = GetParam();
  const std::string bytes = PatternBytes(row.bytes);
  TXmlDoc& request = NewRequest();
  request.GetNode("ID")->SetValue(kEntryId);
  request.GetNode("Kind")->SetValue("5");
  std::string fileName;
  if (row.asFile) {
    qvtest::WriteFileBytes(Root() / "in.bin", bytes);
    fileName = "C:\\in.bin";
    request.GetNode("FileName")->SetValue(fileName);
  } else {
    request.GetNode("Encode")->SetValue("12");
    request.GetNode("Content")->SetValue(hex::Encode(bytes));
  }
  ASSERT_TRUE(RunRequest(request));
  const std::vector<std::string> files = Files();
  const size_t count = (row.bytes + kUploadPieceBytes - 1) / kUploadPieceBytes;
  ASSERT_EQ(files.size(), count == 1 ? 1 : count + 1);

  std::string wholeDigest;
  DigestText(bytes, kSha1, wholeDigest);
  const double moment = LocalToUTC(Now());
  const std::string hostName = HostFileName(), hostDigest = HostDigest();
  for (size_t i = 0; i < files.size(); ++i) {
    const uint64_t part = count == 1 ? 1 : i;
    SCOPED_TRACE(files[i]);
    TXmlDoc tree("SEQUENCE");
    const auto add = [](TXmlDoc& Parent, const char* Name, const std::string& Value, bool Binary = false) -> TXmlDoc& {
      TXmlDoc& e = *Parent.New(Name);
      e.SetPropValue("Value", Value);
      if (Binary) e.SetPropValue("Binary", "1");
      return e;
    };
    add(tree, "INTEGER", "5");
    add(tree, "OCTETSTRING", "", true);
    add(tree, "BOOLEAN", "0");
    TXmlDoc& record = *tree.New("CONTEXT")->New("SEQUENCE");
    TXmlDoc& header = *record.New("SEQUENCE");
    add(header, "OCTETSTRING", kEntryId, true);
    add(header, "BOOLEAN", "0");
    add(header, "UTCTIME", "").GetProperty("Value")->SetAsDateTime(moment);
    TXmlDoc& content = *header.New("SEQUENCE");
    add(content, "PRINTABLESTRING", fileName);
    add(content, "OCTETSTRING", wholeDigest, true);
    add(content, "INTEGER", std::to_string(count));
    TXmlDoc& host = *header.New("SEQUENCE");
    add(host, "PRINTABLESTRING", hostName);
    add(host, "OCTETSTRING", hostDigest, true);
    TXmlDoc& fields = *record.New("SEQUENCE");
    add(fields, "INTEGER", std::to_string(part));
    std::string piece, pieceDigest;
    if (part > 0) {
      piece = bytes.substr((part - 1) * kUploadPieceBytes, kUploadPieceBytes);
      DigestText(piece, kSha1, pieceDigest);
    }
    add(fields, "OCTETSTRING", pieceDigest, true);
    add(fields, "OCTETSTRING", hex::Encode(piece), true);
    std::string der, sealed;
    ASSERT_TRUE(Asn1TreeToDer(tree, der));
    ASSERT_TRUE(SealSecret(kTerminalId, der, etHex, sealed));
    EXPECT_TRUE(qvtest::ReadFileBytes(Folder() / files[i]) == Unhex(sealed));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadBytes, testing::ValuesIn(kBytesRows), qvtest::RowName{});

struct TMomentRow {
  const char* name;
  const char* moment;  // nullptr: no Moment element
  int32_t bias;
  int64_t entryUtc;     // the entry's moment in UTC, which names T
  const char* utcTime;  // the header's UTCTIME
};

const TMomentRow kMoments[] = {
    // Moved by the bias twice: 12:00 local at UTC-3 is 15:00 UTC, and is written as 18:00.
    {"local_noon_west_of_utc", "2026-03-04 12:00:00.000", 180, 1772636400000, "260304180000Z"},
    {"local_noon_at_utc", "2026-03-04 12:00:00.000", 0, 1772625600000, "260304120000Z"},
    {"local_noon_east_of_utc", "2026-03-04 12:00:00.000", -60, 1772622000000, "260304100000Z"},
    // A given UTC stamp is read as local time first.
    {"utc_stamp", "2026-03-04 15:00:00.000 Z", 180, 1772636400000, "260304180000Z"},
    // Present but giving no time: now, never the calendar's day 0.
    {"empty", "", 180, kNowUtc, "260102043000Z"},
    {"unreadable", "not a time", 180, kNowUtc, "260102043000Z"},
    {"missing", nullptr, 180, kNowUtc, "260102043000Z"},
};

class UploadMoment : public UploadFolder, public testing::WithParamInterface<TMomentRow> {};

TEST_P(UploadMoment, NamesTheEntryAndStampsTheHeader) {
  const TMomentRow& row = GetParam();
  Fix(kNowUtc, row.bias);
  TXmlDoc& request = NewRequest();
  request.GetNode("ID")->SetValue(kEntryId);
  if (row.moment) request.GetNode("Moment")->SetValue(row.moment);
  request.GetNode("Content")->SetValue("abc");
  ASSERT_TRUE(RunRequest(request));
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  TName name;
  ASSERT_TRUE(SplitName(files[0], name)) << files[0];
  EXPECT_EQ(name.t.substr(0, 9), TimePrefix(row.entryUtc));
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.parts.at(0)["moment"], row.utcTime);
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadMoment, testing::ValuesIn(kMoments), qvtest::RowName{});

TEST_F(UploadFolder, AMomentOutsideTheTwoDigitYearsIsRefused) {
  // UTCTIME names 1950 to 2049 only; another year would be read back as a wrong one.
  ASSERT_FALSE(Run("<PrepareUpload><ID>AB</ID><Moment>2051-01-01 00:00:00.000</Moment><Content>x</Content></PrepareUpload>"));
  EXPECT_TRUE(Files().empty());
}

struct TBadIdRow {
  const char* name;
  std::string id;
};

const TBadIdRow kBadIds[] = {
    {"odd_length", "ABC"},
    {"not_hex", "GHIJ"},
    {"backslash", "AB\\CD"},
    {"slash", "AB/CD"},
    {"climbs_out", "..\\..\\AB"},
    {"colon", "AB:CD"},
    {"star", "AB*C"},
    {"question_mark", "AB?C"},
    {"quote", "AB\"C"},
    {"angle_brackets", "A<>B"},
    {"bar", "AB|C"},
    {"percent_s", "AB%sCD"},
    {"percent_alone", "%s"},
    {"nul", std::string("AB\0CD", 5)},
    {"tab", "AB\tCD"},
    {"line_break", "AB\r\nCD"},
    {"blank", "AB CD"},
};

class UploadBadId : public UploadFolder, public testing::WithParamInterface<TBadIdRow> {};

TEST_P(UploadBadId, IsRefusedAndWritesNothing) {
  TXmlDoc& request = NewRequest();
  request.GetNode("ID")->SetValue(GetParam().id);
  request.GetNode("Content")->SetValue("abc");
  EXPECT_FALSE(RunRequest(request));
  EXPECT_TRUE(Files().empty());
  EXPECT_FALSE(fs::exists(Root() / "AB"));
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadBadId, testing::ValuesIn(kBadIds), qvtest::RowName{});

TEST_F(UploadFolder, AnEntryWithoutIdGetsANewOneWrittenIntoTheRequest) {
  TXmlDoc* request = nullptr;
  ASSERT_TRUE(Run("<PrepareUpload><Content>abc</Content></PrepareUpload>", &request));
  const std::string id = request->ValueAt("ID");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  TName name;
  ASSERT_TRUE(SplitName(files[0], name));
  EXPECT_EQ(name.id, id);
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.parts.at(0)["id"], id);
}

TEST_F(UploadFolder, ALowerCaseIdKeepsItsNameAndGivesTheSameBytes) {
  ASSERT_TRUE(Run("<PrepareUpload><ID>abcd12</ID><Content>abc</Content></PrepareUpload>"));
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  TName name;
  ASSERT_TRUE(SplitName(files[0], name));
  EXPECT_EQ(name.id, "abcd12");
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.parts.at(0)["id"], "ABCD12");
}

TEST_F(UploadFolder, ACriticalEntryTakesItsOwnExtensionOnEveryPart) {
  const std::string bytes = PatternBytes(30000);
  ASSERT_TRUE(Run("<PrepareUpload><ID>AB</ID><Critical>1</Critical><Encode>12</Encode><Content>" +
                  hex::Encode(bytes) + "</Content></PrepareUpload>"));
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& file : files) {
    TName name;
    ASSERT_TRUE(SplitName(file, name)) << file;
    EXPECT_EQ(name.id, "AB");
    EXPECT_EQ(name.ext, ".LCP");
  }
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  for (TFields& f : reading.parts) EXPECT_EQ(f["critical"], "FF");
  EXPECT_EQ(reading.content, bytes);
}

struct TEncodeRow {
  const char* name;
  const char* encode;  // nullptr: no Encode element
  std::string content;
  bool result;
  std::string bytes;  // '' when nothing is written
};

const TEncodeRow kEncodes[] = {
    {"plain_text", "0", "abc", true, "abc"},
    {"no_encode_is_plain", nullptr, "abc", true, "abc"},
    {"eight_bit_text", "0", "\xE9t\xE9", true, "\xE9t\xE9"},
    {"base64", "7", "YWJj", true, "abc"},
    {"hex", "12", "616263", true, "abc"},
    {"hex_lower_case", "12", "61ff63", true, "a\xFF" "c"},
    {"hex_not_hex", "12", "61G263", false, ""},
    {"hex_odd_length", "12", "61626", false, ""},
    {"hexbin2_prefixed", "6", "hexbin2:/abc", true, "abc"},
    // A form that gives no bytes here is text that could not be sent: a failure, not an empty entry.
    {"plugin_form", "16", "abc", false, ""},
    {"empty_plain", "0", "", true, ""},
};

class UploadEncode : public UploadFolder, public testing::WithParamInterface<TEncodeRow> {};

TEST_P(UploadEncode, SendsTheDecodedBytes) {
  const TEncodeRow& row = GetParam();
  TXmlDoc& request = NewRequest();
  request.GetNode("ID")->SetValue("AB");
  if (row.encode) request.GetNode("Encode")->SetValue(row.encode);
  request.GetNode("Content")->SetValue(row.content);
  EXPECT_EQ(RunRequest(request), row.result);
  if (row.bytes.empty()) {
    EXPECT_TRUE(Files().empty());
    return;
  }
  ASSERT_EQ(Files().size(), 1u);
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.content, row.bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadEncode, testing::ValuesIn(kEncodes), qvtest::RowName{});

// Through the engine's exports: content that its form cannot decode is a failure and writes
// nothing, for PrepareUpload and for the Log levels that send an entry; content empty as sent is
// nothing to send.
struct TExportsContentRow {
  const char* name;
  std::string request;
  bool result;
  size_t files;
};

const TExportsContentRow kExportsContent[] = {
    {"base64_not_base64", "<PrepareUpload><ID>AB</ID><Encode>7</Encode><Content>!!!!</Content></PrepareUpload>", false, 0},
    {"hexbin_without_prefix", "<PrepareUpload><ID>AB</ID><Encode>2</Encode><Content>zz</Content></PrepareUpload>", false, 0},
    {"hex_not_hex", "<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>zz</Content></PrepareUpload>", false, 0},
    {"unknown_encode", "<PrepareUpload><ID>AB</ID><Encode>99</Encode><Content>abc</Content></PrepareUpload>", false, 0},
    {"negative_encode", "<PrepareUpload><ID>AB</ID><Encode>-1</Encode><Content>abc</Content></PrepareUpload>", false, 0},
    {"plugin_form", "<PrepareUpload><ID>AB</ID><Encode>16</Encode><Content>abc</Content></PrepareUpload>", false, 0},
    {"hexbin_prefix_alone", "<PrepareUpload><ID>AB</ID><Encode>2</Encode><Content>hexbin:/</Content></PrepareUpload>", false, 0},
    {"log_1_base64_not_base64", "<Log><Level>1</Level><ID>AB</ID><Encode>7</Encode><Message>!!!!</Message></Log>", false, 0},
    {"log_2_hexbin_without_prefix", "<Log><Level>2</Level><ID>AB</ID><Encode>2</Encode><Message>zz</Message></Log>", false, 0},
    {"log_1_unknown_encode", "<Log><Level>1</Level><ID>AB</ID><Encode>99</Encode><Message>abc</Message></Log>", false, 0},
    {"empty_base64", "<PrepareUpload><ID>AB</ID><Encode>7</Encode><Content></Content></PrepareUpload>", true, 0},
    {"empty_unknown_encode", "<PrepareUpload><ID>AB</ID><Encode>99</Encode><Content/></PrepareUpload>", true, 0},
    {"no_content", "<PrepareUpload><ID>AB</ID><Encode>7</Encode></PrepareUpload>", true, 0},
    {"log_2_empty_base64", "<Log><Level>2</Level><ID>AB</ID><Encode>7</Encode><Message/></Log>", true, 0},
    {"base64", "<PrepareUpload><ID>AB</ID><Encode>7</Encode><Content>YWJj</Content></PrepareUpload>", true, 1},
    {"log_2_base64", "<Log><Level>2</Level><ID>AB</ID><Encode>7</Encode><Message>YWJj</Message></Log>", true, 1},
};

class UploadExportsContent : public UploadFolder, public testing::WithParamInterface<TExportsContentRow> {};

TEST_P(UploadExportsContent, AnswersAndWrites) {
  const TExportsContentRow& row = GetParam();
  qvtest::TEngineExports engine;
  ASSERT_TRUE(engine.Loaded()) << dlerror();
  std::string response;
  EXPECT_EQ(engine.Exchange(row.request, response), row.result);
  EXPECT_EQ(response, "<Response/>\r\n");
  EXPECT_EQ(Files().size(), row.files);
  if (row.files == 0) return;
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.content, "abc");
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadExportsContent, testing::ValuesIn(kExportsContent), qvtest::RowName{});

TEST_F(UploadFolder, AFileIsSentWithItsNameAsGiven) {
  const std::string bytes = PatternBytes(60000);
  fs::create_directories(Root() / "data");
  qvtest::WriteFileBytes(Root() / "data" / "in.bin", bytes);
  ASSERT_TRUE(Run("<PrepareUpload><ID>AB</ID><FileName>C:\\data\\in.bin</FileName><Content>ignored</Content></PrepareUpload>"));
  ASSERT_EQ(Files().size(), 4u);
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  for (TFields& f : reading.parts) {
    EXPECT_EQ(f["filename"], hex::Encode("C:\\data\\in.bin"));
    EXPECT_EQ(f["digest"], Sha1Of(Root() / "data" / "in.bin"));
    EXPECT_EQ(f["count"], "3");
  }
  EXPECT_EQ(reading.content, bytes);
}

struct TFileRow {
  const char* name;
  const char* fileName;
  bool result;
};

const TFileRow kFiles[] = {
    {"missing_file", "C:\\data\\missing.bin", false},
    {"a_folder", "C:\\data", false},
    {"no_such_drive", "Q:\\in.bin", false},
    {"empty_file", "C:\\data\\empty.bin", true},
    {"empty_name", "", true},
};

class UploadFileName : public UploadFolder, public testing::WithParamInterface<TFileRow> {};

TEST_P(UploadFileName, SendsNothing) {
  fs::create_directories(Root() / "data");
  qvtest::WriteFileBytes(Root() / "data" / "empty.bin", "");
  TXmlDoc& request = NewRequest();
  request.GetNode("ID")->SetValue("AB");
  request.GetNode("FileName")->SetValue(GetParam().fileName);
  request.GetNode("Content")->SetValue("not sent");
  EXPECT_EQ(RunRequest(request), GetParam().result);
  EXPECT_TRUE(Files().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadFileName, testing::ValuesIn(kFiles), qvtest::RowName{});

TEST_F(UploadFolder, NoTerminalIdRefusesBeforeAnyWork) {
  for (bool emptyId : {false, true}) {
    SCOPED_TRACE(emptyId);
    if (emptyId)
      WriteId("");
    else
      RemoveId();
    TXmlDoc* request = nullptr;
    EXPECT_FALSE(Run("<PrepareUpload><Content>abc</Content></PrepareUpload>", &request));
    EXPECT_EQ(request->ValueAt("ID"), "");
    // A level-1 or level-2 log entry is refused the same way.
    for (const char* level : {"1", "2"}) {
      TXmlDoc& log = NewRequest("Log");
      log.GetNode("Level")->SetValue(level);
      log.GetNode("Message")->SetValue("lost");
      EXPECT_FALSE(RunRequest(log));
    }
    EXPECT_TRUE(Files().empty());
  }
}

struct TLogLevelRow {
  const char* name;
  const char* level;
  const char* ext;
  const char* critical;
};

const TLogLevelRow kLogLevels[] = {
    {"level_one", "1", ".LUP", "00"},
    {"level_two_is_critical", "2", ".LCP", "FF"},
};

class UploadLogLevel : public UploadFolder, public testing::WithParamInterface<TLogLevelRow> {};

TEST_P(UploadLogLevel, SendsTheMessageAsAnEntryOfKindOne) {
  const TLogLevelRow& row = GetParam();
  TXmlDoc& log = NewRequest("Log");
  log.GetNode("Level")->SetValue(row.level);
  log.GetNode("Kind")->SetValue("9");
  log.GetNode("Critical")->SetValue(std::string(row.level) == "2" ? "0" : "1");
  log.GetNode("ID")->SetValue("CAFE");
  log.GetNode("Message")->SetValue("disk almost full");
  ASSERT_TRUE(RunRequest(log));
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with(" - CAFE - 0000000001" + std::string(row.ext))) << files[0];
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.parts.at(0)["kind"], "1");
  EXPECT_EQ(reading.parts.at(0)["critical"], row.critical);
  EXPECT_EQ(reading.content, "disk almost full");
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadLogLevel, testing::ValuesIn(kLogLevels), qvtest::RowName{});

TEST_F(UploadFolder, ALogEntryWithAFileNameSendsTheFile) {
  qvtest::WriteFileBytes(Root() / "report.txt", "the report");
  TXmlDoc& log = NewRequest("Log");
  log.GetNode("Level")->SetValue("1");
  log.GetNode("FileName")->SetValue("C:\\report.txt");
  log.GetNode("Message")->SetValue("not sent");
  ASSERT_TRUE(RunRequest(log));
  ASSERT_EQ(Files().size(), 1u);
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.content, "the report");
  EXPECT_EQ(reading.parts.at(0)["filename"], hex::Encode("C:\\report.txt"));
}

TEST_F(UploadFolder, ALogEntryWithoutMessageSendsNothing) {
  TXmlDoc& log = NewRequest("Log");
  log.GetNode("Level")->SetValue("2");
  EXPECT_TRUE(RunRequest(log));
  EXPECT_TRUE(Files().empty());
}

// A failure at part k of an entry of parts 0 to 3: at its write (something in the way of its
// temporary name) or at its rename (its final name taken). Nothing of the entry stays.
struct TFailureRow {
  const char* name;
  uint64_t part;
  bool atRename;
};

const TFailureRow kFailures[] = {
    {"write_0", 0, false}, {"write_1", 1, false}, {"write_2", 2, false}, {"write_3", 3, false},
    {"rename_0", 0, true}, {"rename_1", 1, true}, {"rename_3", 3, true},
};

class UploadFailure : public UploadFolder, public testing::WithParamInterface<TFailureRow> {};

TEST_P(UploadFailure, LeavesNoPartOfTheEntry) {
  const TFailureRow& row = GetParam();
  std::string blocker;
  SetUploadPartHook([&](uint64_t Part, const std::string& TempPath) {
    if (Part != row.part) return;
    std::string path = TempPath;
    if (row.atRename) path.resize(path.size() - kUploadTempSuffix.size());
    blocker = fs::path(Host(path)).filename().string();
    fs::create_directories(Host(path));
  });
  const std::string bytes = PatternBytes(51201);
  EXPECT_FALSE(Run("<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>" + hex::Encode(bytes) +
                   "</Content></PrepareUpload>"));
  ASSERT_FALSE(blocker.empty());
  EXPECT_EQ(Files(), std::vector<std::string>{blocker});
  EXPECT_TRUE(fs::is_directory(Folder() / blocker));
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadFailure, testing::ValuesIn(kFailures), qvtest::RowName{});

// Where the logs folder can be written by others, anyone may put a file at the temporary name of a
// part before it is written. The engine never writes into it (which would hand its owner a secret
// file), nor removes it; the entry fails. Every part it does write is a new file of its own alone.
TEST_F(UploadFolder, APreparedTemporaryNameIsNeverTaken) {
  const bool root = geteuid() == 0;
  std::vector<fs::path> planted;
  SetUploadPartHook([&](uint64_t, const std::string& TempPath) {
    const fs::path path = Host(TempPath);
    fs::create_directories(path.parent_path());
    qvtest::WriteFileBytes(path, "planted");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    if (root) {
      EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    planted.push_back(path);
  });
  const std::string request = "<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>" +
                              hex::Encode(PatternBytes(51201)) + "</Content></PrepareUpload>";
  EXPECT_FALSE(Run(request));
  ASSERT_EQ(planted.size(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{planted[0].filename().string()});
  EXPECT_EQ(qvtest::ReadFileBytes(planted[0]), "planted");
  struct stat st {};
  ASSERT_EQ(lstat(planted[0].c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }

  SetUploadPartHook(nullptr);
  fs::remove(planted[0]);
  ASSERT_TRUE(Run(request));
  ASSERT_EQ(Files().size(), 4u);
  for (const std::string& name : Files()) {
    ASSERT_EQ(lstat((Folder() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

// The parts are ours alone and their folder everyone's to read (the uploader collects them as our
// account), whatever the mask.
TEST_F(UploadFolder, PartsAndTheirFolderAreOursWhateverTheMask) {
  const std::string request = "<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>" +
                              hex::Encode(PatternBytes(51201)) + "</Content></PrepareUpload>";
  for (const unsigned mask : {0u, 077u}) {
    SCOPED_TRACE(mask);
    fs::remove_all(Folder());
    {
      const qvtest::ScopedUmask umask(mask);
      ASSERT_TRUE(Run(request));
    }
    EXPECT_EQ(qvtest::ModeOf(Folder()), 0755u);
    ASSERT_EQ(Files().size(), 4u);
    for (const std::string& name : Files()) EXPECT_EQ(qvtest::ModeOf(Folder() / name), 0600u) << name;
  }
}

// A logs folder that everyone may write (as a mask of 000 used to leave it) is ours again before the
// parts are written: no other account can then take them away or put others in their place.
TEST_F(UploadFolder, ALooseLogsFolderOfOursIsTightenedBeforeThePartsAreWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "the other account's attempt needs root";
  fs::create_directories(Folder());
  fs::permissions(Folder(), fs::perms::all);
  ASSERT_TRUE(Run("<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>ABCD</Content></PrepareUpload>"));
  EXPECT_EQ(qvtest::ModeOf(Folder()), 0755u);
  ASSERT_EQ(Files().size(), 1u);
  for (fs::path p = Folder(); p != Root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string part = (Folder() / Files()[0]).string();
  EXPECT_EQ(qvtest::RunAsNobody([&] {
              if (unlink(part.c_str()) == 0) return 1;
              return rename(part.c_str(), (part + ".x").c_str()) == 0 ? 2 : 0;
            }),
            0);
}

// A logs folder of another account takes no part of ours.
TEST_F(UploadFolder, ALogsFolderOfAnotherAccountTakesNoPart) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
  fs::create_directories(Folder());
  qvtest::GiveToOtherAccount(Folder());
  EXPECT_FALSE(Run("<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>ABCD</Content></PrepareUpload>"));
  EXPECT_TRUE(Files().empty());
}

TEST_F(UploadFolder, AFullDiskLeavesNoPartOfTheEntry) {
  const std::string request = "<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>" +
                              hex::Encode(PatternBytes(60000)) + "</Content></PrepareUpload>";
  const int code = qvtest::WithFullDisk([&] {
    if (Run(request)) return 1;
    return Files().empty() ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Files().empty());
}

TEST_F(UploadFolder, AFileThatChangesWhileItIsSentLeavesNothing) {
  const fs::path file = Root() / "growing.bin";
  qvtest::WriteFileBytes(file, PatternBytes(60000));
  SetUploadPartHook([&](uint64_t Part, const std::string&) {
    if (Part == 0) qvtest::WriteFileBytes(file, PatternBytes(59999) + "X");
  });
  EXPECT_FALSE(Run("<PrepareUpload><ID>AB</ID><FileName>C:\\growing.bin</FileName></PrepareUpload>"));
  EXPECT_TRUE(Files().empty());
}

TEST_F(UploadFolder, NoTemporaryNameOutlivesTheCommand) {
  std::vector<std::string> seen;
  SetUploadPartHook([&](uint64_t, const std::string& TempPath) { seen.push_back(TempPath); });
  ASSERT_TRUE(Run("<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>" + hex::Encode(PatternBytes(60000)) +
                  "</Content></PrepareUpload>"));
  ASSERT_EQ(seen.size(), 4u);
  std::vector<std::string> expected;
  for (const std::string& temp : seen) {
    EXPECT_TRUE(temp.ends_with(".LUP.~kesttmp")) << temp;
    expected.push_back(fs::path(Host(temp.substr(0, temp.size() - kUploadTempSuffix.size()))).filename().string());
  }
  EXPECT_EQ(Files(), expected);
}

TEST_F(UploadFolder, TemporaryPartsOlderThanAnHourAreRemoved) {
  fs::create_directories(Folder());
  struct TEntry {
    std::string name;
    int64_t ageMs;
    bool folder;
    bool stays;
  };
  const std::vector<TEntry> entries = {
      {"Log 0AAAAAAAAAAA - AB - 0000000001.LUP.~kesttmp", 2 * 3600000, false, false},
      {"Log 0AAAAAAAAAAA - AB - 0000000002.LCP.~kesttmp", 3600001, false, false},
      // What a part write left beside its temporary name.
      {"Log 0AAAAAAAAAAA - AB - 0000000003.LUP.~kesttmp.~tmp", 2 * 3600000, false, false},
      {"Log 0BBBBBBBBBBB - AB - 0000000001.LUP.~kesttmp", 3600000, false, true},
      {"Log 0CCCCCCCCCCC - AB - 0000000001.LUP.~kesttmp", 30 * 60000, false, true},
      {"Log 0DDDDDDDDDDD - AB - 0000000001.LUP", 2 * 3600000, false, true},
      {"other.~kesttmp", 2 * 3600000, false, true},
      {"Log folder.~kesttmp", 2 * 3600000, true, true},
      {"test_engine - 2026-01-01.LOG", 2 * 3600000, false, true},
  };
  std::vector<std::string> staying;
  for (const TEntry& e : entries) {
    const fs::path path = Folder() / e.name;
    if (e.folder)
      fs::create_directories(path);
    else
      qvtest::WriteFileBytes(path, "x");
    fs::last_write_time(path, FileTime(kNowUtc - e.ageMs));
    if (e.stays) staying.push_back(e.name);
  }
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(RemoveStaleUploadParts(), 3);
  EXPECT_EQ(Files(), staying);
}

// A crash while an entry's parts were renamed leaves some under their final names and the rest
// under temporary ones, all whole on the disk: at the next start the rest take their final names.
TEST_F(UploadFolder, AnEntryCutShortWhileRenamedIsCompletedAtTheNextStart) {
  PlaceFiles({
      // Cut short: parts 0 and 1 renamed, 2 and 3 not yet.
      {"Log 0EEEEEEEEEEE - AB - 0000000000.LUP", 2 * 3600000},
      {"Log 0EEEEEEEEEEE - AB - 0000000001.LUP", 2 * 3600000},
      {"Log 0EEEEEEEEEEE - AB - 0000000002.LUP.~kesttmp", 2 * 3600000},
      {"Log 0EEEEEEEEEEE - AB - 0000000003.LUP.~kesttmp", 2 * 3600000},
      // Another entry: another extension, another ID, another moment.
      {"Log 0EEEEEEEEEEE - AB - 0000000001.LCP.~kesttmp", 2 * 3600000},
      {"Log 0EEEEEEEEEEE - ABCD - 0000000001.LUP.~kesttmp", 2 * 3600000},
      {"Log 0FFFFFFFFFFF - AB - 0000000001.LUP.~kesttmp", 2 * 3600000},
      // Still being written by someone: left alone.
      {"Log 0GGGGGGGGGGG - AB - 0000000000.LUP", 10 * 60000},
      {"Log 0GGGGGGGGGGG - AB - 0000000001.LUP.~kesttmp", 10 * 60000},
  });
  // Something in the way of a final name is not the entry's part: the temporary one goes.
  fs::create_directories(Folder() / "Log 0HHHHHHHHHHH - AB - 0000000000.LUP");
  qvtest::WriteFileBytes(Folder() / "Log 0HHHHHHHHHHH - AB - 0000000001.LUP.~kesttmp", "x");
  fs::last_write_time(Folder() / "Log 0HHHHHHHHHHH - AB - 0000000001.LUP.~kesttmp", FileTime(kNowUtc - 2 * 3600000));

  EXPECT_EQ(RemoveStaleUploadParts(), 4);
  EXPECT_EQ(Files(), (std::vector<std::string>{
                         "Log 0EEEEEEEEEEE - AB - 0000000000.LUP",
                         "Log 0EEEEEEEEEEE - AB - 0000000001.LUP",
                         "Log 0EEEEEEEEEEE - AB - 0000000002.LUP",
                         "Log 0EEEEEEEEEEE - AB - 0000000003.LUP",
                         "Log 0GGGGGGGGGGG - AB - 0000000000.LUP",
                         "Log 0GGGGGGGGGGG - AB - 0000000001.LUP.~kesttmp",
                         "Log 0HHHHHHHHHHH - AB - 0000000000.LUP",
                     }));
  EXPECT_EQ(qvtest::ReadFileBytes(Folder() / "Log 0EEEEEEEEEEE - AB - 0000000003.LUP"),
            "Log 0EEEEEEEEEEE - AB - 0000000003.LUP.~kesttmp");
}

// ---- crashes while an entry is written or renamed ----

// What a sender sees of the folder: the entries whose first part (part 0 here: every entry of these
// tests has more than one part) stands under its final name, each with the part numbers it finds.
std::map<std::string, std::set<int>> SenderView(const std::vector<std::string>& Names) {
  std::map<std::string, std::set<int>> parts;
  for (const std::string& name : Names) {
    TName n;
    if (SplitName(name, n)) parts[n.t + " - " + n.id + n.ext].insert(std::stoi(n.number));
  }
  std::erase_if(parts, [](const auto& Entry) { return !Entry.second.contains(0); });
  return parts;
}

// Four parts of content and the part that opens them: five files, five renames.
const std::string kFourParts = PatternBytes(3 * kUploadPieceBytes + 1);
const std::set<int> kFiveParts = {0, 1, 2, 3, 4};

struct TKillRow {
  const char* name;
  bool atRename;  // killed before the rename of that number (counted from 0), else before a write
  int step;
  bool completed;  // a later start completes the entry, else removes it
};

const TKillRow kKills[] = {
    {"while_writing_part_1", false, 1, false},
    {"while_writing_part_3", false, 3, false},
    {"before_the_first_rename", true, 0, false},
    {"after_one_rename", true, 1, true},
    {"after_two_renames", true, 2, true},
    {"after_three_renames", true, 3, true},
    {"before_the_last_rename", true, 4, true},
};

class UploadKilled : public UploadFolder, public testing::WithParamInterface<TKillRow> {};

TEST_P(UploadKilled, NeverShowsAPartialEntryAndALaterStartCompletesOrRemovesIt) {
  const TKillRow& row = GetParam();
  const std::string request = "<PrepareUpload><ID>AB</ID><Encode>12</Encode><Content>" + hex::Encode(kFourParts) +
                              "</Content></PrepareUpload>";
  // The process dies of SIGKILL at the step: nothing of it runs on.
  const int code = qvtest::RunInChild([&] {
    int renames = 0;
    SetUploadRenameHook([&](uint64_t) {
      if (row.atRename && renames++ == row.step) raise(SIGKILL);
    });
    SetUploadPartHook([&](uint64_t Part, const std::string&) {
      if (!row.atRename && int(Part) == row.step) raise(SIGKILL);
    });
    Run(request);
    return 0;
  });
  ASSERT_EQ(code, -1);
  EXPECT_TRUE(SenderView(Files()).empty()) << testing::PrintToString(Files());
  ASSERT_FALSE(Files().empty());

  // A start within the hour leaves the parts to whoever may still write them.
  EXPECT_EQ(RemoveStaleUploadParts(), 0);
  EXPECT_TRUE(SenderView(Files()).empty());
  AgeFiles(3600001);
  RemoveStaleUploadParts();
  if (!row.completed) {
    EXPECT_TRUE(Files().empty()) << testing::PrintToString(Files());
    return;
  }
  const auto seen = SenderView(Files());
  ASSERT_EQ(seen.size(), 1u) << testing::PrintToString(Files());
  EXPECT_EQ(seen.begin()->second, kFiveParts);
  EXPECT_EQ(Files().size(), kFiveParts.size());
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.content, kFourParts);
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadKilled, testing::ValuesIn(kKills), qvtest::RowName{});

// What a crash leaves, and what a later start makes of it: an entry cut short while renamed (its
// first part still temporary) is completed; one whose removal was cut short (no first part left)
// goes, final names and all; one with a part written within the hour is left alone.
TEST_F(UploadFolder, ALaterStartCompletesOrRemovesEachEntryWhole) {
  const std::string tmp(kUploadTempSuffix);
  PlaceFiles({
      {"Log 0JJJJJJJJJJJ - AB - 0000000000.LUP" + tmp, 2 * 3600000},
      {"Log 0JJJJJJJJJJJ - AB - 0000000001.LUP", 2 * 3600000},
      {"Log 0JJJJJJJJJJJ - AB - 0000000002.LUP", 2 * 3600000},
      {"Log 0JJJJJJJJJJJ - AB - 0000000003.LUP" + tmp, 2 * 3600000},
      {"Log 0KKKKKKKKKKK - AB - 0000000001.LCP", 2 * 3600000},
      {"Log 0KKKKKKKKKKK - AB - 0000000002.LCP", 2 * 3600000},
      {"Log 0KKKKKKKKKKK - AB - 0000000003.LCP" + tmp, 2 * 3600000},
      {"Log 0LLLLLLLLLLL - AB - 0000000000.LUP" + tmp, 2 * 3600000},
      {"Log 0LLLLLLLLLLL - AB - 0000000001.LUP" + tmp, 10 * 60000},
  });
  EXPECT_EQ(RemoveStaleUploadParts(), 3);
  EXPECT_EQ(Files(), (std::vector<std::string>{
                         "Log 0JJJJJJJJJJJ - AB - 0000000000.LUP",
                         "Log 0JJJJJJJJJJJ - AB - 0000000001.LUP",
                         "Log 0JJJJJJJJJJJ - AB - 0000000002.LUP",
                         "Log 0JJJJJJJJJJJ - AB - 0000000003.LUP",
                         "Log 0LLLLLLLLLLL - AB - 0000000000.LUP" + tmp,
                         "Log 0LLLLLLLLLLL - AB - 0000000001.LUP" + tmp,
                     }));
  EXPECT_EQ(qvtest::ReadFileBytes(Folder() / "Log 0JJJJJJJJJJJ - AB - 0000000000.LUP"),
            "Log 0JJJJJJJJJJJ - AB - 0000000000.LUP" + tmp);
}

// Four starts at once over the same entries cut short: each entry ends complete, whichever start
// renamed which of its parts.
TEST_F(UploadFolder, StartsAtOnceCompleteTheSameEntriesTogether) {
  constexpr int kEntries = 200, kParts = 5;
  std::vector<std::pair<std::string, int64_t>> files;
  for (int e = 0; e < kEntries; ++e)
    for (int p = 0; p < kParts; ++p) {
      // Parts 1 and 2 renamed already, the others not.
      std::string name = UploadPartName("0AAAAAAAAAAA", Base36(uint64_t(e), 4), false, uint64_t(p));
      if (p == 0 || p > 2) name += kUploadTempSuffix;
      files.emplace_back(name, 2 * 3600000);
    }
  PlaceFiles(files);
  std::vector<pid_t> starts;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    if (pid == 0) _exit(RemoveStaleUploadParts() == 0 ? 0 : 1);
    starts.push_back(pid);
  }
  for (pid_t pid : starts) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto seen = SenderView(Files());
  EXPECT_EQ(seen.size(), size_t(kEntries));
  for (const auto& [entry, parts] : seen) EXPECT_EQ(parts, kFiveParts) << entry;
  EXPECT_EQ(Files().size(), size_t(kEntries * kParts));
}

// Through the engine's exports: Execute answers for the command, and the parts are the same.
TEST_F(UploadFolder, ThroughTheExports) {
  if (!qvtest::EnvironmentFixesTheClock()) GTEST_SKIP() << qvtest::kNoClockSeams;
  qvtest::WriteFileBytes(Root() / "request.txt", "<PrepareUpload><ID>AB</ID><Content>abc</Content></PrepareUpload>");
  const auto r = qvtest::RunShell("QV_FIXED_TIME=" + std::to_string(kNowUtc) + " QV_FIXED_TZ_BIAS=180 " +
                                  qvtest::ShellQuote(std::string(QV_BINARY_DIR) + "/tools/qvRequest") + " " +
                                  qvtest::ShellQuote((Root() / "request.txt").string()));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "<Response/>\r\nExecute: true\n");
  ASSERT_EQ(Files().size(), 1u);
  TReading reading;
  if (!ReadOrSkip(reading)) GTEST_SKIP() << "Python's cryptography package has no IDEA here";
  EXPECT_EQ(reading.content, "abc");
  EXPECT_EQ(reading.parts.at(0)["moment"], "260102043000Z");
}

// The secret-file form over bytes with keys built once gives exactly what the secret-file writer
// gives, for ids shorter and longer than a key and for every padding length.
class SecretSealer : public testing::Test {
protected:
  void SetUp() override { LoadCryptoLibrary(); }
  void TearDown() override { UnloadCryptoLibrary(); }
};

struct TSealerIdRow {
  const char* name;
  std::string idHex;
};

const TSealerIdRow kSealerIds[] = {
    {"one_byte", "A5"},
    {"sixteen_bytes", "00112233445566778899AABBCCDDEEFF"},
    {"lower_case", "00112233445566778899aabbccddeeff"},
    {"a_whole_key", std::string(64, '7')},
    // Longer than a key: the outer key takes the first bytes, the inner one the last, reversed.
    {"longer_than_a_key", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324"},
};

class SealerIds : public SecretSealer, public testing::WithParamInterface<TSealerIdRow> {};

TEST_P(SealerIds, SealsAsTheSecretFileWriter) {
  TSecretSealer sealer(GetParam().idHex);
  ASSERT_TRUE(sealer.Ready());
  std::string plain;
  for (size_t size : {0, 1, 7, 8, 9, 16, 17, 1000, 25700}) {
    SCOPED_TRACE(size);
    plain.resize(size);
    for (size_t i = 0; i < size; ++i) plain[i] = char(i * 13 + size);
    std::string sealed, expected;
    ASSERT_TRUE(sealer.Seal(plain, sealed));
    ASSERT_TRUE(SealSecret(GetParam().idHex, hex::Encode(plain), etHex, expected));
    EXPECT_EQ(hex::Encode(sealed), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SealerIds, testing::ValuesIn(kSealerIds), qvtest::RowName{});

TEST_F(SecretSealer, AnIdThatMakesNoKeyIsRefused) {
  for (const char* id : {"", "ABC", "GG", "AB CD"}) {
    SCOPED_TRACE(id);
    TSecretSealer sealer(id);
    EXPECT_FALSE(sealer.Ready());
    std::string sealed = "kept";
    EXPECT_FALSE(sealer.Seal("plain", sealed));
    EXPECT_EQ(sealed, "kept");
  }
}

}  // namespace
}  // namespace qv
