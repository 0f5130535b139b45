// The terminal's secret files and envelopes, against bytes made apart from our code: fixed vectors,
// folders written by the enrolment tool and envelopes made by Python's cryptography package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitFolderUtils.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitLocalEncryption.h"
#include "engine/UnitLocalSecrets.h"
#include "platform/PlatformHex.h"
#include "tests/common/TestDrive.h"
#include "tests/engine/EngineTest.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using qvtest::Unhex;

// The fixture maps Windows-style paths onto a test drive and loads the crypto library before each
// test.
class TerminalFolder : public qvtest::TestDrive {
protected:
  void SetUp() override {
    TestDrive::SetUp();
    LoadCryptoLibrary();
  }
  fs::path HostOf(std::string_view Windows) const { return Host(ExpandPathMacros(Windows)); }
  fs::path Folder() const { return HostOf(kTerminalFolder); }
  // A terminal folder written by the enrolment tool from the test PKI's key and certificate.
  void Enrol(const std::string& IdHex) {
    const std::string pki = std::string(QV_FIXTURES_DIR) + "/pki/";
    const auto r = qvtest::RunShell("python3 " + qvtest::ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/enrol-terminal.py") +
                                    " --id " + IdHex + " " + qvtest::ShellQuote(pki + "full.key") + " " +
                                    qvtest::ShellQuote(pki + "full.cer") + " " + qvtest::ShellQuote(Folder().string()));
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.output, IdHex + "\n");
  }
  // An envelope for the test PKI's key made by Python: RSA-OAEP (SHA-1) over the key blocks, IDEA-CBC
  // with a zero IV over the content. Answers "KEYHEX CONTENTHEX".
  std::string Envelope(const std::string& KeyBlocksHex, const std::string& ContentHex) {
    const std::string program = R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.asymmetric import padding as rsapad
from cryptography.hazmat.primitives.ciphers import Cipher, modes
from cryptography.hazmat.decrepit.ciphers.algorithms import IDEA
cert = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read())
oaep = rsapad.OAEP(mgf=rsapad.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
blocks = [bytes.fromhex(b) for b in sys.argv[2].split(',')]
key = b''.join(cert.public_key().encrypt(b, oaep) for b in blocks)
p = padding.PKCS7(64).padder()
data = p.update(bytes.fromhex(sys.argv[3])) + p.finalize()
e = Cipher(IDEA((b''.join(blocks) + bytes(16))[:16]), modes.CBC(bytes(8))).encryptor()
print(key.hex().upper(), (e.update(data) + e.finalize()).hex().upper())
)";
    qvtest::TempDir dir;
    qvtest::WriteFileBytes(dir.path() / "envelope.py", program);
    const auto r = qvtest::RunShell("python3 " + qvtest::ShellQuote((dir.path() / "envelope.py").string()) + " " +
                                    qvtest::ShellQuote(std::string(QV_FIXTURES_DIR) + "/pki/full.cer") + " " +
                                    KeyBlocksHex + " " + ContentHex);
    // This is EXPECT rather than ASSERT because the helper returns a value. A failure returns the
    // output unchecked.
    EXPECT_EQ(r.exitCode, 0);
    return r.output;
  }
};

struct TGoldenRow {
  const char* name;
  const char* id;
  const char* plain;
  const char* file;
};

// File bytes made with Python's cryptography package from the format alone.
const TGoldenRow kGolden[] = {
    {"abc", "00112233445566778899AABBCCDDEEFF", "abc", "4CB8A3F4E50E7E1283F9DB63FD3D8851"},
    {"empty", "00112233445566778899AABBCCDDEEFF", "", "BCE956BA1326EF3395CBBDF4ED4BF48C"},
    {"short_id", "01020304", "abc", "827883A2F1A9D3F57109006B942D1BF0"},
    {"long_id", "0102030405060708090A0B0C0D0E0F1011121314", "abc", "8B56CC58D6B38EABE62E13E1955A79E8"},
};

class GoldenSecretFile : public TerminalFolder, public testing::WithParamInterface<TGoldenRow> {};

TEST_P(GoldenSecretFile, WritesTheBytesAndReadsThemBack) {
  const TGoldenRow& row = GetParam();
  const std::string name = "C:\\s\\golden.dat";
  const std::string plainHex = hex::Encode(row.plain);
  // The plain text goes in each codec's text form. The bytes on disk must be the same for both,
  // and the file must be readable and writable by its owner alone.
  for (int codec : {int(etHex), int(etBase64)}) {
    SCOPED_TRACE(codec);
    const std::string data = EncodeStream(row.plain, codec);
    ASSERT_TRUE(WriteSecretFile(row.id, name, data, codec));
    EXPECT_EQ(hex::Encode(qvtest::ReadFileBytes(Host(name))), row.file);
    EXPECT_EQ(fs::status(Host(name)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Reading starts from Python's bytes rather than from our own write. "old" must be replaced by
  // the hex of the plain text.
  qvtest::WriteFileBytes(Host("C:\\s\\given.dat"), Unhex(row.file));
  std::string plain = "old";
  ASSERT_TRUE(ReadSecretFile(row.id, "C:\\s\\given.dat", plain, etHex));
  EXPECT_EQ(plain, plainHex);
}

INSTANTIATE_TEST_SUITE_P(Rows, GoldenSecretFile, testing::ValuesIn(kGolden), qvtest::RowName{});

TEST_F(TerminalFolder, RoundTripsInEveryTextForm) {
  // The explicit length keeps the leading NUL. 17 + 300 = 317 bytes, so the file holds (317 / 8 +
  // 1) * 8 + 8 = 40 * 8 + 8 = 328 bytes.
  const std::string bytes = std::string("\0\xFF\x10 key material", 17) + std::string(300, 'x');
  std::string first;
  for (int codec : {int(etHex), int(etBase64), int(etHexBin2)}) {
    SCOPED_TRACE(codec);
    ASSERT_TRUE(WriteSecretFile("A1B2C3", "C:\\s\\r.dat", EncodeStream(bytes, codec), codec));
    // Each layer pads to whole blocks; the bytes on disk do not depend on the text form.
    const std::string onDisk = qvtest::ReadFileBytes(Host("C:\\s\\r.dat"));
    EXPECT_EQ(onDisk.size(), (bytes.size() / 8 + 1) * 8 + 8);
    // The first codec's bytes become the reference that every later codec must match.
    if (first.empty()) first = onDisk;
    EXPECT_EQ(onDisk, first);
    std::string back;
    ASSERT_TRUE(ReadSecretFile("A1B2C3", "C:\\s\\r.dat", back, codec));
    EXPECT_EQ(DecodeString(back, codec), bytes);
  }
}

// A different id is not guaranteed to be detected. The read either fails and leaves the output
// untouched, or yields other bytes. A one-byte id "00" is tried too.
TEST_F(TerminalFolder, AnotherIdFailsOrGivesOtherBytes) {
  ASSERT_TRUE(WriteSecretFile("00112233445566778899AABBCCDDEEFF", "C:\\s\\w.dat", "616263", etHex));
  for (const char* other : {"00112233445566778899AABBCCDDEEFE", "FFEEDDCCBBAA99887766554433221100", "00"}) {
    std::string plain = "kept";
    if (ReadSecretFile(other, "C:\\s\\w.dat", plain, etHex))
      EXPECT_NE(plain, "616263") << other;
    else
      EXPECT_EQ(plain, "kept") << other;
  }
}

TEST_F(TerminalFolder, EmptyOrBadIdRefusesAndWritesNothing) {
  // No id.dat, then an empty one: never random keys.
  for (bool emptyIdFile : {false, true}) {
    // The comma operator creates the folder before the empty id.dat is written into it.
    if (emptyIdFile) qvtest::WriteFileBytes((fs::create_directories(Folder()), HostOf(kTerminalIdFile)), "");
    // An empty id is refused when id.dat is missing or empty, and the target file is never
    // created.
    EXPECT_FALSE(WriteSecretFile("", "C:\\s\\e.dat", "616263", etHex));
    EXPECT_FALSE(fs::exists(Host("C:\\s\\e.dat")));
    std::string plain = "kept";
    EXPECT_FALSE(ReadSecretFile("", "C:\\s\\e.dat", plain, etHex));
    EXPECT_EQ(plain, "kept");
  }
  // Odd-length, non-hex and space-separated ids are each refused before anything is written.
  for (const char* bad : {"ABC", "GG", "00 11"}) EXPECT_FALSE(WriteSecretFile(bad, "C:\\s\\e.dat", "616263", etHex)) << bad;
  EXPECT_FALSE(fs::exists(Host("C:\\s\\e.dat")));
}

TEST_F(TerminalFolder, MissingFileFailsAndKeepsData) {
  std::string plain = "kept";
  // The output keeps its old value when the file does not exist.
  EXPECT_FALSE(ReadSecretFile("0011", "C:\\s\\none.dat", plain, etHex));
  EXPECT_EQ(plain, "kept");
}

struct TEnrolRow {
  const char* name;
  const char* id;
};

// A one-byte id makes both keys the same; 57 bytes and more put a line break into the key's base64.
const TEnrolRow kEnrolIds[] = {
    {"one_byte", "5A"},
    {"sixteen_bytes", "00112233445566778899AABBCCDDEEFF"},
    {"twenty_bytes", "0102030405060708090A0B0C0D0E0F1011121314"},
    {"sixty_bytes", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
                    "202122232425262728292A2B2C2D2E2F303132333435363738393A3B"},
};

class EnrolledFolder : public TerminalFolder, public testing::WithParamInterface<TEnrolRow> {};

// The key and certificate enrolled under each id must read back through our code.
TEST_P(EnrolledFolder, KeyAndCertificateReadBackWithTheIdOfTheFolder) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package is needed";
  Enrol(GetParam().id);
  std::string id;
  ASSERT_TRUE(ReadTerminalId(id));
  EXPECT_EQ(id, GetParam().id);

  std::string cert;
  // An empty id reads the folder's own id from id.dat; the refusal test shows it failing without
  // one. The certificate must equal the PKI's DER bytes.
  ASSERT_TRUE(ReadSecretFile("", kTerminalCertFile, cert, etHex));
  EXPECT_EQ(cert, hex::Encode(qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/pki/full.cer")));

  std::string key;
  ASSERT_TRUE(ReadSecretFile(id, kTerminalKeyFile, key, etBase64));
  // openssl converts the key to traditional DER, and od writes it as spaceless lowercase hex.
  // Unhex and Encode normalise it for the comparison with our base64 read.
  const auto der = qvtest::RunShell("openssl rsa -in " + qvtest::ShellQuote(std::string(QV_FIXTURES_DIR) + "/pki/full.key") +
                                    " -traditional -outform DER 2>/dev/null | od -An -tx1 -v | tr -d ' \\n'");
  ASSERT_EQ(der.exitCode, 0);
  ASSERT_FALSE(der.output.empty());
  EXPECT_EQ(Transcode(key, etBase64, etHex), hex::Encode(Unhex(der.output)));

  // And what we write under that id is the tool's bytes.
  ASSERT_TRUE(WriteSecretFile(id, "C:\\s\\kc.dat", cert, etHex));
  EXPECT_EQ(qvtest::ReadFileBytes(Host("C:\\s\\kc.dat")), qvtest::ReadFileBytes(HostOf(kTerminalCertFile)));
}

INSTANTIATE_TEST_SUITE_P(Ids, EnrolledFolder, testing::ValuesIn(kEnrolIds), qvtest::RowName{});

TEST_F(TerminalFolder, CommittedFolderReads) {
  // Written once by tools/enrol-terminal.py --id 00112233445566778899AABBCCDDEEFF full.key full.cer.
  fs::create_directories(Folder());
  // These fixtures were written once by the tool, so this check needs no Python.
  for (const char* file : {"id.dat", "kp.dat", "kc.dat"})
    fs::copy_file(std::string(QV_FIXTURES_DIR) + "/terminal/" + file, Folder() / file);
  std::string cert;
  ASSERT_TRUE(ReadSecretFile("", kTerminalCertFile, cert, etHex));
  EXPECT_EQ(cert, hex::Encode(qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/pki/full.cer")));
}

struct TEnvelopeRow {
  const char* name;
  const char* keyBlocks;  // the content key, comma-separated by RSA block
  const char* content;
};

// Two 8-byte blocks are RSA-encrypted separately but together form one 16-byte IDEA key.
const TEnvelopeRow kEnvelopes[] = {
    {"key_of_32_bytes", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "48656C6C6F2C207465726D696E616C"},
    {"key_of_16_bytes", "F0E1D2C3B4A5968778695A4B3C2D1E0F", "00"},
    {"key_in_two_blocks", "0011223344556677,8899AABBCCDDEEFF", "DEADBEEFDEADBEEFDEADBEEF"},
    {"empty_content", "0102030405060708090A0B0C0D0E0F10", ""},
};

class PythonEnvelope : public TerminalFolder, public testing::WithParamInterface<TEnvelopeRow> {};

TEST_P(PythonEnvelope, DecipheredForTheTerminal) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package is needed";
  Enrol("00112233445566778899AABBCCDDEEFF");
  const std::string content = GetParam().content;
  // "''" passes an empty shell argument, so Python pads an empty content.
  const std::string envelope = Envelope(GetParam().keyBlocks, content.empty() ? "''" : content);
  const size_t blank = envelope.find(' ');
  ASSERT_NE(blank, std::string::npos);
  const std::string key = envelope.substr(0, blank);
  // The content starts after the space and drops the trailing newline, hence the - 2.
  const std::string body = envelope.substr(blank + 1, envelope.size() - blank - 2);
  EXPECT_EQ(DecryptForTerminal(key, body), content);
}

INSTANTIATE_TEST_SUITE_P(Rows, PythonEnvelope, testing::ValuesIn(kEnvelopes), qvtest::RowName{});

TEST_F(TerminalFolder, EnvelopeRefusals) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with the cryptography package is needed";
  // Without id.dat kp.dat is never read: a kp.dat that is not a key does not raise.
  fs::create_directories(Folder());
  // Garbage in kp.dat with no id.dat gives an empty result, not an exception.
  qvtest::WriteFileBytes(HostOf(kTerminalKeyFile), "not a secret file");
  EXPECT_EQ(DecryptForTerminal("00", "00"), "");

  Enrol("00112233445566778899AABBCCDDEEFF");
  const std::string good = Envelope("000102030405060708090A0B0C0D0E0F", "616263");
  const std::string key = good.substr(0, good.find(' '));
  const std::string body = good.substr(good.find(' ') + 1, good.size() - good.find(' ') - 2);
  ASSERT_EQ(DecryptForTerminal(key, body), "616263");
  // A key RSA refuses, a key of no bytes, and text that is not hexadecimal.
  std::string flipped = key;
  // Flipping one hex digit of the RSA ciphertext makes RSA decryption refuse it.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  EXPECT_EQ(DecryptForTerminal(flipped, body), "");
  // Encrypting an empty block yields a key of no bytes.
  const std::string emptyKey = Envelope("''", "616263");
  EXPECT_EQ(DecryptForTerminal(emptyKey.substr(0, emptyKey.find(' ')), body), "");
  EXPECT_EQ(DecryptForTerminal("XYZ", body), "");
  EXPECT_EQ(DecryptForTerminal(key, "XYZ"), "");
  // A kp.dat that deciphers to something other than a key raises to the exchange.
  ASSERT_TRUE(WriteSecretFile("", kTerminalKeyFile, "00FF00FF", etHex));
  EXPECT_THROW(DecryptForTerminal(key, body), ECryptError);
}

}  // namespace
}  // namespace qv
