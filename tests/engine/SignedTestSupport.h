// Material of the signed-file and trust tests: a drive root with a fixed clock and zone, the test
// PKI, signed files made at test time by tools/make-test-signed.py, and a terminal enrolled with the
// test PKI's terminal key.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitFolderUtils.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitLocalInfo.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalSecrets.h"
#include "engine/UnitLocalTrust.h"
#include "engine/UnitSystemInformation.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformHex.h"
#include "tests/common/TestDrive.h"
#include "tests/support/QvTest.h"

namespace signedtest {

// Two digests a test list names.
inline const std::string kA = "0123456789ABCDEF0123456789ABCDEF01234567";
inline const std::string kB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

inline constexpr int64_t kJun2025 = 1748736000000;  // 2025-06-01 00:00:00 UTC
// The same moment as a UTCTime, and the signing time of the files made here (a day before).
inline constexpr const char* kNowUtc = "250601000000Z";
inline constexpr const char* kSigningTime = "250531000000Z";

inline std::string Pki(const std::string& Name) { return std::string(QV_FIXTURES_DIR) + "/pki/" + Name; }

// The certificates of a chain, leaf first, as the builder's --certs list.
inline std::string Chain(std::initializer_list<const char*> Names) {
  std::string out;
  for (const char* n : Names) out += (out.empty() ? "" : ",") + Pki(std::string(n) + ".cer");
  return out;
}

inline std::string Sha1Hex(const std::string& Bytes) {
  const auto r = qvtest::RunShell("openssl dgst -sha1 -r", Bytes);
  std::string out = r.output.substr(0, 40);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}


// Fixed machine texts, so the fingerprint is the same in every run.
inline qv::TSystemSources FixedSources() {
  return {[](uint8_t c) { return c == 1 ? std::string("MOTHERBOARD\r\nSerialNumber=SN-1\r\n") : std::string(); },
          [] { return int64_t(0); }};
}

// Drive C: on a temporary folder, UTC-3, the clock at 2025-06-01 00:00 UTC, the crypto library
// bound and the trust sets empty before and after.
class SignedDrive : public qvtest::TestDrive {
protected:
  void SetUp() override {
    TestDrive::SetUp();
    qv::LoadCryptoLibrary();
    qv::InstallAsn1Accessors();
    qv::platform::FixTimeZoneBias(180);
    qv::ReloadTzBias();
    qv::platform::FixClock(kJun2025);
    qv::SetSystemSources(FixedSources());
    qv::ClearFingerprintCache();
    qv::ClearTrusted();
  }
  void TearDown() override {
    qv::ClearTrusted();
    qv::ClearFingerprintCache();
    qv::SetSystemSources({});
    qv::platform::FixClock(std::nullopt);
    qv::platform::FixTimeZoneBias(std::nullopt);
    qv::ReloadTzBias();
    qv::UnloadCryptoLibrary();
    TestDrive::TearDown();
  }

  std::filesystem::path SignedFolder() const { return Host(qv::ExpandPathMacros(qv::kSignedFolder)); }
  std::filesystem::path RepositoryFolder() const { return Root() / "ProgramData" / "Quorvane" / "Repository"; }
  std::string SignedPath(const std::string& Name) const { return std::string(qv::kSignedFolder) + Name; }

  // Runs the builder into the signed folder (Name) with the genuine publisher chain and the fixed
  // signing time unless Args give their own; the payload's digest, '' when the builder failed.
  std::string Sign(const std::string& Name, const std::string& Args, bool DefaultSigner = true) {
    std::filesystem::create_directories(SignedFolder());
    std::string command = "python3 " + qvtest::ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/make-test-signed.py") +
                          " " + qvtest::ShellQuote((SignedFolder() / Name).string());
    if (Args.find("--signing-time") == std::string::npos) command += std::string(" --signing-time ") + kSigningTime;
    if (DefaultSigner)
      command += " --signer " + Pki("publisher.cer") + " " + Pki("publisher.key") + " --certs " +
                 Chain({"publisher", "ca", "root"});
    const auto r = qvtest::RunShell(command + " " + Args);
    EXPECT_EQ(r.exitCode, 0) << command << " " << Args;
    return r.exitCode == 0 ? r.output.substr(0, 40) : std::string();
  }

  // The terminal folder enrolled with the test PKI's terminal key.
  void Enrol(const std::string& IdHex = "00112233445566778899AABBCCDDEEFF") {
    const std::string folder = Host(qv::ExpandPathMacros(qv::kTerminalFolder)).string();
    const auto r = qvtest::RunShell("python3 " + qvtest::ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/enrol-terminal.py") +
                                    " --id " + IdHex + " " + qvtest::ShellQuote(Pki("terminal.key")) + " " +
                                    qvtest::ShellQuote(Pki("terminal.cer")) + " " + qvtest::ShellQuote(folder));
    ASSERT_EQ(r.exitCode, 0);
  }

  // What `openssl cms -verify` says (standard output and error) of the loaded file Doc: its detached
  // signature over its payload, at the drive's now, with the test PKI's root as the one trusted and
  // Options added ("-x509_strict", "-noverify", ...).
  qvtest::CommandResult OpensslCmsVerify(qv::TXmlDoc& Doc, const std::string& Options) {
    const std::filesystem::path dir = Root() / "openssl";
    std::filesystem::create_directories(dir);
    const qv::TXmlDoc* inner = Doc.Lookup("{1}\\{0}");
    const qv::TXmlDoc* signature = inner ? inner->FindNode("OCTETSTRING") : nullptr;
    std::string message, payload;
    if (!signature || !qv::hex::Decode(signature->PropValue("Value"), message) ||
        !qv::hex::Decode(qv::GetPayload(Doc)->Asn1(), payload)) {
      ADD_FAILURE() << "no signature or payload";
      return {};
    }
    qvtest::WriteFileBytes(dir / "m.p7", message);
    qvtest::WriteFileBytes(dir / "m.payload", payload);
    auto q = [&](const char* Name) { return qvtest::ShellQuote((dir / Name).string()); };
    return qvtest::RunShell("openssl x509 -inform DER -in " + qvtest::ShellQuote(Pki("root.cer")) + " -out " + q("root.pem") +
                            " && openssl cms -verify -binary -inform DER -in " + q("m.p7") + " -content " + q("m.payload") +
                            " -CAfile " + q("root.pem") + " -attime " + std::to_string(kJun2025 / 1000) + " " + Options +
                            " -out /dev/null 2>&1");
  }

  std::string Fingerprint() {
    std::string fp;
    qv::GetTerminalFingerprint(fp);
    return fp;
  }
};

}  // namespace signedtest
