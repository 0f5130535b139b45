// The Sign command with a terminal folder written by the enrolment tool from the test PKI: through the
// engine library's exports, its signature read back by openssl cms and by our verifier, and no freed
// block left holding the terminal's key.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsBuild.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalLog.h"
#include "engine/UnitLocalSecrets.h"
#include "engine/qvLocal.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformHex.h"
#include "tests/common/TestDrive.h"
#include "tests/engine/EngineTest.h"
#include "tests/engine/SignedTestSupport.h"
#include "tests/support/FreedBlockWatch.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qvtest::ShellQuote;

constexpr const char* kId = "00112233445566778899AABBCCDDEEFF";
constexpr int64_t kJun2025 = 1748736000000;  // 2025-06-01 00:00 UTC
constexpr const char* kDocumentName = "1.3.6.1.4.1.311.88.2.1";

using qvtest::Unhex;
using signedtest::Pki;

// One exchange through the engine library's three exports, as its callers make it.
bool ExchangeWithLibrary(const std::string& Request, std::string& Response) {
  void* library = dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    ADD_FAILURE() << dlerror();
    return false;
  }
  const auto setBuffer = reinterpret_cast<decltype(&::SetBuffer)>(dlsym(library, "SetBuffer"));
  const auto execute = reinterpret_cast<decltype(&::Execute)>(dlsym(library, "Execute"));
  const auto getBuffer = reinterpret_cast<decltype(&::GetBuffer)>(dlsym(library, "GetBuffer"));
  setBuffer(nullptr, 0);
  setBuffer(Request.c_str(), static_cast<int32_t>(Request.size()));
  const bool ok = execute() != 0;
  Response.assign(static_cast<size_t>(getBuffer(nullptr, 0, 0)) + 1, '\0');
  getBuffer(Response.data(), 1, static_cast<int32_t>(Response.size() - 1));
  Response.pop_back();
  dlclose(library);
  return ok;
}

// The signed attribute values of a message, by type (the DER of each value).
std::string AttributeValue(const TXmlDoc& Cms, const std::string& Type) {
  const TXmlDoc* attributes = Cms.Lookup("{1}\\{0}\\{4}\\{0}\\{3}");
  if (!attributes) return {};
  for (const TXmlDoc* attribute : attributes->Nodes())
    if (attribute->Lookup("{0}")->PropValue("Value") == Type) {
      std::string der;
      Asn1TreeToDer(*attribute->Lookup("{1}\\{0}"), der);
      return der;
    }
  return {};
}

std::vector<std::string> AttributeTypes(const TXmlDoc& Cms) {
  std::vector<std::string> types;
  if (const TXmlDoc* attributes = Cms.Lookup("{1}\\{0}\\{4}\\{0}\\{3}"))
    for (const TXmlDoc* attribute : attributes->Nodes()) types.push_back(attribute->Lookup("{0}")->PropValue("Value"));
  return types;
}

class SignCommandTest : public qvtest::TestDrive {
protected:
  void SetUp() override {
    TestDrive::SetUp();
    LoadCryptoLibrary();
    InstallAsn1Accessors();
    platform::FixClock(kJun2025);
  }
  void TearDown() override {
    platform::FixClock(std::nullopt);
    InstallAsn1SignedDataBuilder(nullptr);
    UnloadCryptoLibrary();
    TestDrive::TearDown();
  }

  fs::path Folder() const { return Host(ExpandPathMacros(kTerminalFolder)); }

  void Enrol() {
    const auto r = qvtest::RunShell("python3 " + ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/enrol-terminal.py") +
                                    " --id " + kId + " " + ShellQuote(Pki("terminal.key")) + " " +
                                    ShellQuote(Pki("terminal.cer")) + " " + ShellQuote(Folder().string()));
    ASSERT_EQ(r.exitCode, 0);
  }

  // The signature of one Sign request through the exports; '' when the command answered false (its
  // response then checked to be empty).
  std::string Sign(const std::string& Content, bool Binary) {
    std::string response;
    const std::string request = "<Sign><Content>" + Content + "</Content><Binary>" + (Binary ? "1" : "0") +
                                "</Binary></Sign>";
    if (!ExchangeWithLibrary(request, response)) {
      EXPECT_EQ(response, qvtest::kEmptyResponse);
      return {};
    }
    TXmlDoc doc;
    doc.SetXML(response);
    EXPECT_EQ(doc.NodeCount(), 1) << response;
    return doc.ValueAt("Signature");
  }

  // The builder's message for Content with the terminal's key and certificate, as the command
  // makes it at this moment; '' when it cannot be made.
  std::string BuildersMessage(const std::string& Content) const {
    TSignedDataArgs args;
    args.Certificates.emplace_back();
    std::string name, message;
    if (ReadSecretFile(kId, kTerminalKeyFile, args.Pvk, etBase64) &&
        ReadSecretFile(kId, kTerminalCertFile, args.Certificates.front(), etHex)) {
      DigestEncoded(kId, kSha1, etHex, name);
      args.DocumentName = name + ".txt";
      args.Content = Content;
      CreateSignedData(args, message);
    }
    WipeString(args.Pvk);
    return message;
  }

  // openssl's verdict on a signature (its signature and content digest; no chain check) and the
  // content it gives out.
  std::string OpensslContent(const std::string& SignatureHex) const {
    const fs::path dir = Root() / "Temp";
    qvtest::WriteFileBytes(dir / "s.der", Unhex(SignatureHex));
    fs::remove(dir / "out.bin");
    const auto r = qvtest::RunShell("openssl cms -verify -binary -noverify -inform DER -in " +
                                    ShellQuote((dir / "s.der").string()) + " -out " +
                                    ShellQuote((dir / "out.bin").string()) + " 2>/dev/null");
    return r.exitCode == 0 ? qvtest::ReadFileBytes(dir / "out.bin") : "<refused>";
  }
};

TEST_F(SignCommandTest, SignsWithTheTerminalKeyAndCertificate) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  Enrol();
  const std::string signature = Sign("abc", false);
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(OpensslContent(signature), "abc");

  TXmlDoc cms;
  ASSERT_GT(Asn1DerToTree(cms, signature), 0);
  EXPECT_EQ(AttributeTypes(cms),
            (std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5",
                                      kDocumentName, "1.2.840.113549.1.9.16.2.12"}));
  // The document name: SHA-1 of the id's bytes and ".txt", as UTF-16LE.
  const std::string name =
      qvtest::RunShell(
          "python3 -c 'import hashlib,sys; n = hashlib.sha1(bytes.fromhex(sys.argv[1])).hexdigest().upper() "
          "+ \".txt\"; print(n.encode(\"utf-16-le\").hex().upper())' " +
          std::string(kId))
          .output;
  ASSERT_EQ(name.size(), 4 * 44 + 1u);  // 44 characters, four digits each, and the line end
  EXPECT_EQ(AttributeValue(cms, kDocumentName), "0458" + name.substr(0, name.size() - 1));
  // The terminal's certificate is the only one.
  const TXmlDoc* certificates = cms.Lookup("{1}\\{0}\\{3}");
  ASSERT_NE(certificates, nullptr);
  ASSERT_EQ(certificates->NodeCount(), 1);
  std::string cert;
  Asn1TreeToDer(*certificates->Nodes()[0], cert);
  EXPECT_EQ(cert, hex::Encode(qvtest::ReadFileBytes(Pki("terminal.cer"))));

  TXmlDoc report;
  CmsSignedDataReport(cms, report, true, false, nullptr, nullptr);
  EXPECT_EQ(report.ValueAt("Signers\\Signer\\Signature\\Status"), "OK");
}

TEST_F(SignCommandTest, HexOfTheBytesAndTheTextSignTheSameContent) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  Enrol();
  TXmlDoc text, binary;
  ASSERT_GT(Asn1DerToTree(text, Sign("abc", false)), 0);
  ASSERT_GT(Asn1DerToTree(binary, Sign("616263", true)), 0);
  EXPECT_EQ(AttributeValue(text, "1.2.840.113549.1.9.4"), "0414A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(AttributeValue(binary, "1.2.840.113549.1.9.4"), AttributeValue(text, "1.2.840.113549.1.9.4"));
  // The same clock second: the very same message.
  EXPECT_EQ(binary.XML(), text.XML());
  // Binary content that is no hexadecimal, or none, is refused.
  for (const char* bad : {"61626", "zz", ""}) EXPECT_EQ(Sign(bad, true), "") << bad;
}

// A large content through the request: the command's message is the builder's for the same content,
// key, certificate and moment, byte for byte, as text and as hex of either case.
TEST_F(SignCommandTest, ALargeContentGivesTheBuildersMessage) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  Enrol();
  std::string text(70001, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  const std::string expected = BuildersMessage(text);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Sign(text, false), expected);
  EXPECT_EQ(Sign(LowerCaseText(hex::Encode(text)), true), expected);
}

// The request driver with a large Sign request from a file: its output is the response holding the
// builder's message, byte for byte, though it copies the response out a block at a time.
TEST_F(SignCommandTest, TheRequestDriverWritesALargeResponseWhole) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  if (!qvtest::EnvironmentFixesTheClock()) GTEST_SKIP() << "a build for tests fixes the clock of the programs it starts";
  Enrol();
  // Ten blocks of the driver's and a part of one.
  std::string text(330001, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i * 11 % 26);
  const std::string expected = BuildersMessage(text);
  const fs::path request = Root() / "Temp" / "sign.txt";
  qvtest::WriteFileBytes(request, "<Sign><Content>" + text + "</Content><Binary>0</Binary></Sign>");
  const auto run = qvtest::RunShell("QV_FIXED_TIME=" + std::to_string(kJun2025) + " QV_FIXED_TZ_BIAS=0 " +
                                    ShellQuote(std::string(QV_BINARY_DIR) + "/tools/qvRequest") + " --library " +
                                    ShellQuote(QV_QVLOCAL_FILE) + " " + ShellQuote(request.string()));
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_GT(expected.size(), 10u << 16);
  EXPECT_TRUE(run.output == "<Response>\r\n\t<Signature>" + expected + "</Signature>\r\n</Response>\r\nExecute: true\n")
      << run.output.size() << " characters";
}

TEST_F(SignCommandTest, AnotherSecondGivesAnotherSignatureThatVerifiesToo) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  Enrol();
  const std::string first = Sign("same content", false);
  platform::FixClock(kJun2025 + 1000);
  const std::string second = Sign("same content", false);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(OpensslContent(first), "same content");
  EXPECT_EQ(OpensslContent(second), "same content");
}

TEST_F(SignCommandTest, AMissingTerminalFileAnswersFalse) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  for (const char* missing : {"kc.dat", "kp.dat", "id.dat"}) {
    SCOPED_TRACE(missing);
    Enrol();
    fs::remove(Folder() / missing);
    EXPECT_EQ(Sign("abc", false), "");
  }
  // A key file written under another id does not open.
  Enrol();
  qvtest::WriteFileBytes(Folder() / "id.dat", Unhex("FFEEDDCCBBAA99887766554433221100"));
  EXPECT_EQ(Sign("abc", false), "");
}

// The terminal is this one only when no account but root and ours could have written its files: a
// terminal folder or file of another account, or one that others may write, signs nothing, and the
// engine's log says why. A terminal folder of ours that others may write is ours again first.
struct TTerminalRow {
  const char* name;
  bool needsRoot;
  void (*prepare)(const fs::path& Folder);
  const char* logged;  // in the engine's log; "" nothing
  bool signs;
};

const TTerminalRow kTerminalRows[] = {
    {"folder_of_another_account", true, [](const fs::path& f) { qvtest::GiveToOtherAccount(f); },
     "The folder \"C:\\ProgramData\\Quorvane\\Terminal\\\" belongs to user 65534", false},
    {"key_of_another_account", true, [](const fs::path& f) { qvtest::GiveToOtherAccount(f / "kp.dat"); },
     "The file \"C:\\ProgramData\\Quorvane\\Terminal\\kp.dat\" belongs to user 65534", false},
    {"id_of_another_account", true, [](const fs::path& f) { qvtest::GiveToOtherAccount(f / "id.dat"); },
     "The file \"C:\\ProgramData\\Quorvane\\Terminal\\id.dat\" belongs to user 65534", false},
    {"certificate_its_group_may_write", false,
     [](const fs::path& f) { fs::permissions(f / "kc.dat", fs::perms::group_write, fs::perm_options::add); },
     "The file \"C:\\ProgramData\\Quorvane\\Terminal\\kc.dat\" may be written by its group", false},
    {"key_everyone_may_write", false,
     [](const fs::path& f) { fs::permissions(f / "kp.dat", fs::perms::others_write, fs::perm_options::add); },
     "The file \"C:\\ProgramData\\Quorvane\\Terminal\\kp.dat\" may be written by every user", false},
    {"sticky_folder_everyone_may_write_of_ours", false,
     [](const fs::path& f) { fs::permissions(f, fs::perms::all | fs::perms::sticky_bit); },
     "The folder \"C:\\ProgramData\\Quorvane\\Terminal\\\" may be written by every user: only its owner may write "
     "it now",
     true},
    {"owner_only_files", false,
     [](const fs::path& f) {
       for (const char* file : {"id.dat", "kp.dat", "kc.dat"})
         fs::permissions(f / file, fs::perms::owner_read | fs::perms::owner_write);
     },
     "", true},
};

class TerminalOfAnotherAccount : public SignCommandTest, public testing::WithParamInterface<TTerminalRow> {};

TEST_P(TerminalOfAnotherAccount, SignsOnlyWhenRootOrWeAloneCouldHaveWrittenIt) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
  Enrol();
  GetParam().prepare(Folder());
  EXPECT_EQ(!Sign("abc", false).empty(), GetParam().signs);
  const std::string log = qvtest::TextOfFiles(Host(ExpandPathMacros(kLogsFolder)));
  if (*GetParam().logged) {
    EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
  } else {
    EXPECT_EQ(log, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalOfAnotherAccount, testing::ValuesIn(kTerminalRows), qvtest::RowName{});

// The key text and its copies (the request's, the writer's, the builder's) are overwritten before
// their blocks are freed.
TEST_F(SignCommandTest, NoFreedBlockHoldsTheKeyText) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package (and IDEA) is needed";
  Enrol();
  std::string key;
  ASSERT_TRUE(ReadSecretFile(kId, kTerminalKeyFile, key, etBase64));
  // A piece of one line from the text's middle: the base64 breaks its lines.
  const size_t line = key.find('\n', key.size() / 2) + 1;
  std::string secret = key.substr(line, 40);
  ASSERT_EQ(secret.find_first_of("\r\n"), std::string::npos);
  WipeString(key);
  bool signedOk = false;
  const int freed = qvtest::FreedBlocksHolding(secret, [&] {
    TXmlDoc root;
    TXmlDoc* request = root.New("Sign");
    request->GetNode("Content")->SetValue("abc");
    TXmlDoc* response = root.New("Response");
    signedOk = SignCommand(*request, *response);
  });
  EXPECT_TRUE(signedOk);
  EXPECT_EQ(freed, 0);
}

TEST_F(SignCommandTest, NoTerminalFolderAnswersFalseWithAnEmptyResponse) { EXPECT_EQ(Sign("abc", false), ""); }

}  // namespace
}  // namespace qv
