// The trust decision: the two sets, trust lists read from the signed folder, and the Trust and
// TrustMe commands on real files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitFolderUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"
#include "engine/qvLocal.h"
#include "platform/PlatformHex.h"
#include "tests/engine/SignedPayloadTest.h"
#include "tests/engine/SignedTestSupport.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using signedtest::kA;
using signedtest::kB;

class Trust : public signedtest::SignedDrive {
protected:
  // A program file of the drive and its digest by openssl.
  std::string Program(const std::string& Windows, const std::string& Bytes) {
    fs::create_directories(Host(Windows).parent_path());
    qvtest::WriteFileBytes(Host(Windows), Bytes);
    return signedtest::Sha1Hex(Bytes);
  }
  std::string Ask(const std::string& Command, const std::string& FileName) {
    TXmlDoc request(Command), response("Response");
    if (!FileName.empty()) request.GetNode("FileName")->SetValue(FileName);
    EXPECT_TRUE(Command == "Trust" ? TrustCommand(request, response) : TrustMeCommand(request, response));
    return response.XML();
  }
  static std::string Answer(const std::string& Trusted, const std::string& Digest) {
    return "<Response>\r\n\t<Trusted>" + Trusted + "</Trusted>\r\n\t" +
           (Digest.empty() ? "<ImageHash/>" : "<ImageHash>" + Digest + "</ImageHash>") + "\r\n</Response>\r\n";
  }
};

TEST_F(Trust, GenuineListTrustsEveryDigestItNames) {
  ASSERT_FALSE(Sign("list.THC", "--digests " + kA + "," + kB).empty());
  EXPECT_TRUE(TrustDigest(kA));
  // The second digest comes from the set: the list may go.
  fs::remove(SignedFolder() / "list.THC");
  EXPECT_TRUE(IsTrusted(kB));
  EXPECT_TRUE(TrustDigest(kB));
  EXPECT_FALSE(TrustDigest("FEDCBA9876543210FEDCBA9876543210FEDCBA98"));
}

TEST_F(Trust, TrustCommandAnswersForAProgramFile) {
  const std::string digest = Program("C:\\Apps\\prog.exe", "program bytes");
  const std::string other = Program("C:\\Apps\\other.exe", "other bytes");
  Sign("list.THC", "--digests " + digest);
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\prog.exe"), Answer("1", digest));
  EXPECT_EQ(Ask("Trust", "($App)\\other.exe"), Answer("0", other));
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\missing.exe"), Answer("0", ""));
  EXPECT_EQ(Ask("Trust", ""), Answer("0", ""));
}

// The program's name is a text of the code page, its file here has the UTF-8 name. A name the code
// page cannot spell is listed with "?", and the Trust of that name reads no file: neither the one it
// stands for nor one whose name really holds the "?".
TEST_F(Trust, TrustReadsAFileNamedInTheCodePage) {
  fs::create_directories(Root() / "Apps");
  qvtest::WriteFileBytes(Root() / "Apps" / "caf\xC3\xA9 \xE2\x82\xAC \xC3\x9F.exe", "a program named in the code page");
  const std::string digest = signedtest::Sha1Hex("a program named in the code page");
  Sign("named.THC", "--digests " + digest);
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\caf\xE9 \x80 \xDF.exe"), Answer("1", digest));

  qvtest::WriteFileBytes(Root() / "Apps" / "\xE7\xA8\x8B\xE5\xBA\x8F.exe", "an unspellable program");
  qvtest::WriteFileBytes(Root() / "Apps" / "??.exe", "a program with question marks");
  std::string listed;
  EXPECT_EQ(ListFiles("C:\\Apps\\", "??.exe", listed), 2);
  EXPECT_EQ(listed, "??.exe,??.exe");
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\??.exe"), Answer("0", ""));
}

TEST_F(Trust, TrustMeAnswersForTheHostProgram) {
  const std::string host = signedtest::Sha1Hex(qvtest::ReadFileBytes("/proc/self/exe"));
  EXPECT_EQ(Ask("TrustMe", ""), Answer("0", host));
  Sign("host.THC", "--digests " + host);
  EXPECT_EQ(Ask("TrustMe", ""), Answer("1", host));
  EXPECT_TRUE(TrustHost());
}

// A program whose file is unlinked while it runs, with another file put at the name the kernel then
// shows for it ("<path> (deleted)"): TrustMe answers for the running image, never for that file.
TEST_F(Trust, TrustMeAnswersForTheRunningImageNotForAFileAtItsName) {
  const fs::path bin = Root() / "bin", asker = bin / "asker";
  fs::create_directories(bin);
  fs::copy_file(std::string(QV_BINARY_DIR) + "/tools/qvRequest", asker);
  const std::string own = signedtest::Sha1Hex(qvtest::ReadFileBytes(asker));
  const std::string trusted = "the bytes of a trusted program";
  qvtest::WriteFileBytes(bin / "trusted", trusted);
  Sign("trusted.THC", "--digests " + signedtest::Sha1Hex(trusted));
  const std::string q = qvtest::ShellQuote(asker.string()), go = qvtest::ShellQuote((bin / "go").string());
  // The request reaches the program only once its file is gone and the other one is in place.
  const auto r = qvtest::RunShell(
      "(while [ ! -e " + go + " ]; do sleep 0.01; done; printf '<TrustMe/>') | " + q + " --library " +
      qvtest::ShellQuote(QV_QVLOCAL_FILE) + " - & pid=$!; i=0; until [ \"$(readlink /proc/$pid/exe)\" = " + q +
      " ]; do i=$((i+1)); [ $i -lt 2000 ] || exit 9; sleep 0.01; done; rm " + q + "; cp " +
      qvtest::ShellQuote((bin / "trusted").string()) + " " + qvtest::ShellQuote(asker.string() + " (deleted)") +
      "; touch " + go + "; wait $pid");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(Answer("0", own)), std::string::npos) << r.output;
}

TEST_F(Trust, SetsHoldOnlyNormalisedDigests) {
  AddTrusted(kA + "," + kB);
  AddTrusted("");
  AddTrusted("0123");
  EXPECT_FALSE(IsTrusted(kA));
  EXPECT_FALSE(IsTrusted(kB));
  std::string lower = kB;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  AddTrusted(lower);
  EXPECT_TRUE(IsTrusted(kB));
  EXPECT_TRUE(IsTrusted(lower));
  EXPECT_FALSE(TrustDigest(""));
  EXPECT_FALSE(TrustDigest(kA + "," + kB));
  EXPECT_EQ(NormalDigest("0123456789abcdef0123456789abcdef01234567"), kA);
  EXPECT_EQ(NormalDigest(kA + "0"), "");
  EXPECT_EQ(NormalDigest("G123456789ABCDEF0123456789ABCDEF01234567"), "");
}

TEST_F(Trust, LowerCaseEntryIsHeldNormalised) {
  std::string lower = kA;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // One list of lower-case digits, one of mixed case: both are read.
  std::string mixed = kB;
  for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
  Sign("mixed.THC", "--texts " + mixed);
  EXPECT_TRUE(TrustDigest(kB));
  Sign("lower.THC", "--texts " + lower);
  EXPECT_TRUE(TrustDigest(kA));
  // Held as the upper-case digest: later questions need no list.
  fs::remove(SignedFolder() / "lower.THC");
  EXPECT_TRUE(TrustDigest(kA));
}

TEST_F(Trust, FailingListIsPassedOverForALaterOneThatNamesTheDigest) {
  Sign("a.THC", "--digests " + kA + " --signature DEADBEEF", false);
  Sign("b.THC", "--digests " + kB);
  EXPECT_FALSE(TrustDigest(kA));
  Sign("c.THC", "--digests " + kA);
  EXPECT_TRUE(TrustDigest(kA));
}

TEST_F(Trust, RemovedListIsNoticedAtRestart) {
  Sign("list.THC", "--digests " + kA);
  EXPECT_TRUE(TrustDigest(kA));
  fs::remove(SignedFolder() / "list.THC");
  EXPECT_TRUE(TrustDigest(kA));
  ClearTrusted();
  EXPECT_FALSE(TrustDigest(kA));
}

TEST_F(Trust, DigestFromAListWithATimeLimitEndsWithIt) {
  Sign("limited.THC", "--digests " + kA + " --timelimit 250601000010Z");
  EXPECT_TRUE(TrustDigest(kA));
  platform::FixClock(signedtest::kJun2025 + 9999);
  EXPECT_TRUE(IsTrusted(kA));
  platform::FixClock(signedtest::kJun2025 + 10000);
  EXPECT_FALSE(IsTrusted(kA));
  EXPECT_FALSE(TrustDigest(kA));
  // A list without a limit trusts it for good.
  Sign("open.THC", "--digests " + kA);
  EXPECT_TRUE(TrustDigest(kA));
  platform::FixClock(signedtest::kJun2025 + 86400000);
  EXPECT_TRUE(IsTrusted(kA));
}

TEST_F(Trust, LaterLimitOfTwoIsKept) {
  AddTrusted(kA, "2025-05-31 21:00:05.000 Z+180");
  AddTrusted(kA, "2025-05-31 21:00:10.000 Z+180");
  AddTrusted(kA, "2025-05-31 21:00:01.000 Z+180");
  platform::FixClock(signedtest::kJun2025 + 9000);
  EXPECT_TRUE(IsTrusted(kA));
  platform::FixClock(signedtest::kJun2025 + 10000);
  EXPECT_FALSE(IsTrusted(kA));
  AddTrusted(kA);
  AddTrusted(kA, "2025-05-31 21:00:20.000 Z+180");
  platform::FixClock(signedtest::kJun2025 + 86400000);
  EXPECT_TRUE(IsTrusted(kA));
}

TEST_F(Trust, FileWhoseBytesAreAnAcceptedPayloadIsNoTrustedProgram) {
  Sign("list.THC", "--digests " + kA);
  ASSERT_TRUE(TrustDigest(kA));
  // The payload's DER as a program file.
  const std::string payload = std::string("\x30\x16\x04\x14", 4) + [] {
    std::string bytes;
    for (size_t i = 0; i < kA.size(); i += 2) bytes += static_cast<char>(std::stoi(kA.substr(i, 2), nullptr, 16));
    return bytes;
  }();
  const std::string digest = Program("C:\\Apps\\payload.bin", payload);
  EXPECT_TRUE(IsAcceptedPayload(kTrustListType, digest));
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\payload.bin"), Answer("0", digest));
}

// The digest step fails for a file that is there: a special file that fails to read, and, for an
// account that may not read it, a file without read access.
TEST_F(Trust, AFileThatCannotBeReadRaises) {
  TXmlDoc request("Trust"), response("Response");
  request.GetNode("FileName")->SetValue("Z:\\proc\\self\\mem");
  EXPECT_ANY_THROW(TrustCommand(request, response));
  EXPECT_EQ(response.NodeCount(), 0);
  Program("C:\\Apps\\locked.exe", "a program nobody may read");
  fs::permissions(Host("C:\\Apps\\locked.exe"), fs::perms::none);
  fs::permissions(Root(), fs::perms::all);
  fs::permissions(Host("C:\\Apps"), fs::perms::all);
  EXPECT_EQ(qvtest::RunAsNobody([&] {
              TXmlDoc asked("Trust"), answer("Response");
              asked.GetNode("FileName")->SetValue("C:\\Apps\\locked.exe");
              try {
                TrustCommand(asked, answer);
              } catch (...) {
                return answer.NodeCount() == 0 ? 0 : 2;
              }
              return 1;
            }),
            0);
}

TEST_F(Trust, FoldersAndPipesAreNoPrograms) {
  fs::create_directories(Host("C:\\Apps\\dir.exe"));
  ASSERT_EQ(qvtest::RunShell("mkfifo " + qvtest::ShellQuote(Host("C:\\Apps\\pipe.exe").string())).exitCode, 0);
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\dir.exe"), Answer("0", ""));
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\pipe.exe"), Answer("0", ""));
}

// ---- which children of a trust list name programs ----

using signedpayload::HexBytes;
using signedpayload::Octets;
using signedpayload::Seq;
using signedpayload::Tlv;
using signedpayload::Utf8;

std::string LowerCase(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}
// A character string of Width bytes a character (BMPString 2, UniversalString 4).
std::string WideText(unsigned char Tag, const std::string& Text, size_t Width) {
  std::string content;
  for (char c : Text) content += std::string(Width - 1, '\0') + c;
  return Tlv(Tag, content);
}

struct TListRow {
  const char* name;
  std::string payload;  // the list's DER
  std::vector<std::string> trusted, untrusted;
};

const TListRow kListRows[] = {
    {"Ia5Strings", Seq({Tlv(0x16, kA), Tlv(0x16, kB)}), {kA, kB}, {}},
    {"VisibleStringsOfEitherCase", Seq({Tlv(0x1A, LowerCase(kA)), Tlv(0x1A, kB)}), {kA, kB}, {}},
    {"PrintableAndNumericStrings", Seq({Tlv(0x13, kA), Tlv(0x12, "0123456789012345678901234567890123456789")}),
     {kA, "0123456789012345678901234567890123456789"}, {}},
    {"TeletexAndGeneralStrings", Seq({Tlv(0x14, kA), Tlv(0x1B, kB)}), {kA, kB}, {}},
    {"BmpAndUniversalStrings", Seq({WideText(0x1E, kA, 2), WideText(0x1C, kB, 4)}), {kA, kB}, {}},
    {"CommentBesideTheDigests", Seq({Utf8("programs of the branch"), Octets(kA), Tlv(0x16, kB)}), {kA, kB}, {}},
    {"IntegerIsPassedOver", Seq({Tlv(0x02, HexBytes(kA)), Octets(kB), Tlv(0x02, std::string(1, '\0'))}), {kB}, {kA}},
    {"ShortOctetsArePassedOver", Seq({Octets(kA.substr(0, 38)), Octets(kB)}), {kB}, {kA}},
    {"OctetsOfTheDigitsArePassedOver", Seq({Tlv(0x04, kA), Octets(kB)}), {kB}, {kA}},
    {"LongerTextIsPassedOver", Seq({Utf8(kA + "0"), Octets(kB)}), {kB}, {kA}},
    {"ContextTaggedTextIsPassedOver", Seq({Tlv(0x9A, kA), Octets(kB)}), {kB}, {kA}},
    {"CommaSeparatedTextNamesNothing", Seq({Utf8(kA + "," + kB)}), {}, {kA, kB}},
};

class TrustList : public Trust, public testing::WithParamInterface<TListRow> {};

// Each direct child that holds a digest counts, any other is passed over; the list itself stands on
// its signature alone.
TEST_P(TrustList, EachChildHoldingADigestCounts) {
  const TListRow& row = GetParam();
  const std::string D = Sign("list.THC", "--payload-hex " + hex::Encode(row.payload));
  ASSERT_FALSE(D.empty());
  TXmlDoc doc;
  ASSERT_TRUE(LoadSignedFile(SignedPath("list.THC"), kTrustListType, doc));
  EXPECT_TRUE(VerifySignedFile(doc));
  ClearTrusted();
  for (const std::string& d : row.untrusted) EXPECT_FALSE(TrustDigest(d)) << d;
  for (const std::string& d : row.trusted) EXPECT_TRUE(TrustDigest(d)) << d;
  // The first question trusted every digest of the list.
  ClearTrusted();
  if (!row.trusted.empty()) {
    ASSERT_TRUE(TrustDigest(row.trusted.front()));
  }
  for (const std::string& d : row.trusted) EXPECT_TRUE(IsTrusted(d)) << d;
  for (const std::string& d : row.untrusted) EXPECT_FALSE(IsTrusted(d)) << d;
}

INSTANTIATE_TEST_SUITE_P(Rows, TrustList, testing::ValuesIn(kListRows), qvtest::RowName{});

TEST_F(Trust, AListOfTextDigestsWhoseSignatureFailsTrustsNothing) {
  const std::string list = hex::Encode(Seq({Utf8("a comment"), Tlv(0x16, kA), Tlv(0x1A, kB)}));
  Sign("forged.THC", "--payload-hex " + list + " --signature DEADBEEF", false);
  EXPECT_FALSE(TrustDigest(kA));
  EXPECT_FALSE(TrustDigest(kB));
}

// ---- what a list's content may name, from its bytes ----

// Every digest that ListedDigest reads from an element anywhere in the DER is one that the direct
// search finds and whose key stands among the list's keys (unless the DER may be an envelope).
void ExpectNamesFound(const std::string& Der, const std::string& Why) {
  TXmlDoc tree;
  Asn1DerBytesToTree(tree, Der);
  std::vector<uint64_t> keys;
  const bool indexed = NameableDigestKeys(Der, keys);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << Why;
  std::vector<const TXmlDoc*> open{&tree};
  while (!open.empty()) {
    const TXmlDoc* node = open.back();
    open.pop_back();
    for (const TXmlDoc* child : node->Nodes()) open.push_back(child);
    const std::string d = ListedDigest(*node);
    if (d.empty()) continue;
    EXPECT_TRUE(MayNameDigest(Der, d)) << Why << " " << d;
    if (indexed) {
      EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), DigestKey(d))) << Why << " " << d;
    }
  }
}

// DER lengths in the forms the reader takes besides DER's own.
std::string LongForm(unsigned char Tag, const std::string& Content) {
  return std::string{static_cast<char>(Tag), '\x82', static_cast<char>(Content.size() >> 8),
                     static_cast<char>(Content.size() & 0xFF)} +
         Content;
}
std::string Indefinite(unsigned char Tag, const std::string& Content) {
  return std::string{static_cast<char>(Tag), '\x80'} + Content;
}

struct TKeysRow {
  const char* name;
  std::string der;
  std::vector<std::string> named;  // digests ListedDigest reads from its entries
};

const TKeysRow kKeysRows[] = {
    {"Octets", Seq({Octets(kA), Octets(kB)}), {kA, kB}},
    {"TextsOfEveryWidth", Seq({Tlv(0x16, LowerCase(kA)), WideText(0x1E, kB, 2)}), {kA, kB}},
    {"UniversalString", Seq({WideText(0x1C, kA, 4)}), {kA}},
    {"LongFormLengths", LongForm(0x30, LongForm(0x04, HexBytes(kA)) + LongForm(0x13, kB)), {kA, kB}},
    {"IndefiniteSequence", Indefinite(0x30, Octets(kA) + std::string(2, '\0')), {kA}},
    // A primitive of indefinite length takes the rest of its parent.
    {"IndefiniteOctets", Seq({Indefinite(0x04, HexBytes(kA))}), {kA}},
    // A length that runs past its parent is cut at the parent's end.
    {"LengthPastTheParent", Seq({std::string("\x04\x30", 2) + HexBytes(kA)}), {kA}},
    {"LiteralLength", Seq({std::string("\x0C\x90", 2) + kA}), {kA}},
};

class ListKeys : public testing::TestWithParam<TKeysRow> {};

TEST_P(ListKeys, FindEveryDigestTheEntriesName) {
  const TKeysRow& row = GetParam();
  TXmlDoc tree;
  ASSERT_GT(Asn1DerBytesToTree(tree, row.der), 0);
  std::vector<std::string> named;
  for (const TXmlDoc* entry : tree.Nodes())
    if (std::string d = ListedDigest(*entry); !d.empty()) named.push_back(d);
  EXPECT_EQ(named, row.named);
  ExpectNamesFound(row.der, row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListKeys, testing::ValuesIn(kKeysRows), qvtest::RowName{});

TEST(ListKeysOf, AnEnvelopeNamesWhatOnlyDecipheringShows) {
  const std::string der = Seq({signedpayload::Oid(std::string(kEnvelopeType)), Octets(kA)});
  std::vector<uint64_t> keys;
  EXPECT_FALSE(NameableDigestKeys(der, keys));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(MayNameDigest(der, kB));
  // Bytes that name nothing name no digest.
  EXPECT_TRUE(NameableDigestKeys(Seq({Utf8("no digest here")}), keys));
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(MayNameDigest(Seq({Octets(kA)}), kB));
}

// Each form of a digest is found wherever it stands among bytes of every kind (the search sifts blocks
// of positions first, so a form across the edge of a block or in the last bytes counts too), and a
// form with its last digit changed is not taken for it.
TEST(ListKeysOf, EveryFormOfADigestIsFoundAtEveryOffset) {
  const auto wide = [](const std::string& Text, size_t Width) {
    std::string out;
    for (char c : Text) out += std::string(Width - 1, '\0') + c;
    return out;
  };
  std::string changed = kB;
  changed.back() = 'E';
  const struct {
    const char* Name;
    std::string Form, NearMiss;
  } forms[] = {
      {"Bytes", HexBytes(kB), HexBytes(changed)},
      {"Text", kB, changed},
      {"LowerCaseText", LowerCase(kB), LowerCase(changed)},
      {"TwoByteText", wide(kB, 2), wide(changed, 2)},
      {"FourByteText", wide(LowerCase(kB), 4), wide(LowerCase(changed), 4)},
      {"EnvelopeType", signedpayload::Oid(std::string(kEnvelopeType)), {}},
  };
  for (const char filler : {'U', '\0', '\x89'}) {
    const std::string around(300, filler);
    EXPECT_FALSE(MayNameDigest(around, kB)) << int(filler);
    for (const auto& form : forms)
      for (size_t at = 0; at + form.Form.size() <= around.size(); at += at < 140 ? 1 : 37) {
        std::string der = around;
        der.replace(at, form.Form.size(), form.Form);
        EXPECT_TRUE(MayNameDigest(der, kB)) << form.Name << " at " << at << " among " << int(filler);
        if (form.NearMiss.empty()) continue;
        der = around;
        der.replace(at, form.NearMiss.size(), form.NearMiss);
        EXPECT_FALSE(MayNameDigest(der, kB)) << form.Name << " changed, at " << at << " among " << int(filler);
      }
  }
}

// Random trees of every kind of element, with lengths in every form the reader takes, and bytes
// changed at random: whatever the reader makes of them, the digests its elements name are found.
TEST(ListKeysOf, RandomTreesAndDamagedBytes) {
  std::mt19937 random(47);
  const auto digits = [&] {
    std::string d;
    for (int i = 0; i < 40; ++i) d += "0123456789ABCDEFabcdef"[random() % 22];
    return d;
  };
  const auto bytes = [&](size_t n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b += static_cast<char>(random());
    return b;
  };
  const auto wrap = [&](unsigned char tag, const std::string& content) {
    switch (random() % 5) {
      case 0: return LongForm(tag, content);
      case 1: return (tag & 0x20) ? Indefinite(tag, content + std::string(2, '\0')) : Tlv(tag, content);
      default: return Tlv(tag, content);
    }
  };
  std::function<std::string(int)> element = [&](int depth) -> std::string {
    const unsigned char strings[] = {0x0C, 0x12, 0x13, 0x14, 0x15, 0x16, 0x19, 0x1A, 0x1B};
    switch (random() % (depth < 4 ? 8 : 6)) {
      case 0: return wrap(0x04, bytes(20));
      case 1: return wrap(0x04, bytes(random() % 30));
      case 2: return wrap(strings[random() % 9], digits());
      case 3: return WideText(random() % 2 ? 0x1E : 0x1C, digits(), random() % 2 ? 2 : 4);
      case 4: return wrap(0x02, bytes(1 + random() % 8));
      case 5: return wrap(0x80 | (random() % 4), digits());
      default: {
        std::string content;
        for (int n = static_cast<int>(random() % 6); n > 0; --n) content += element(depth + 1);
        return wrap(random() % 3 ? 0x30 : 0x31, content);
      }
    }
  };
  for (int round = 0; round < 400; ++round) {
    std::string der = element(0);
    ExpectNamesFound(der, "tree " + std::to_string(round));
    for (int n = 0; n < 3; ++n) der[random() % der.size()] = static_cast<char>(random());
    ExpectNamesFound(der, "damaged tree " + std::to_string(round));
  }
}

// ---- what is kept of the lists between questions ----

// Questions asked in one process: what each list may name is kept under the identity of its file
// and used from the second time its content is met, once the file has settled (a file changed in
// the last second is read again on every question).
class KeptLists : public Trust {
protected:
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
  // Asks twice, so what the lists may name is worked out and kept.
  void AskTwice(const std::string& Digest, bool Trusted) {
    EXPECT_EQ(TrustDigest(Digest), Trusted);
    EXPECT_EQ(TrustDigest(Digest), Trusted);
  }
};

struct TReplaceRow {
  const char* name;
  bool settled;  // the first content had settled before the questions
  bool inPlace;  // the new content written into the same file, else renamed over it
};

const TReplaceRow kReplaceRows[] = {
    {"RewrittenInPlace", true, true},
    {"RenamedOverIt", true, false},
    {"RewrittenInTheSameSecond", false, true},
};

class ReplacedList : public KeptLists, public testing::WithParamInterface<TReplaceRow> {};

// A list replaced by one of the same name, size and modification time is read anew.
TEST_P(ReplacedList, IsReadAnew) {
  const TReplaceRow& row = GetParam();
  ASSERT_FALSE(Sign("list.THC", "--digests " + kB).empty());
  ASSERT_FALSE(Sign("list.new", "--digests " + kA).empty());
  const fs::path list = SignedFolder() / "list.THC";
  const std::string replacement = qvtest::ReadFileBytes(SignedFolder() / "list.new");
  fs::remove(SignedFolder() / "list.new");
  ASSERT_EQ(replacement.size(), fs::file_size(list));
  if (row.settled) Settle();
  AskTwice(kA, false);
  const auto modified = fs::last_write_time(list);
  if (row.inPlace) {
    qvtest::WriteFileBytes(list, replacement);
  } else {
    qvtest::WriteFileBytes(SignedFolder() / "list.tmp", replacement);
    fs::rename(SignedFolder() / "list.tmp", list);
  }
  fs::last_write_time(list, modified);
  ASSERT_EQ(fs::last_write_time(list), modified);
  EXPECT_TRUE(TrustDigest(kA));
  EXPECT_FALSE(IsTrusted(kB));
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplacedList, testing::ValuesIn(kReplaceRows), qvtest::RowName{});

// Nothing is remembered of a digest that no list names: a list added later that names it trusts it.
TEST_F(KeptLists, ADigestNoListNamesIsAskedAfresh) {
  Sign("a.THC", "--digests " + kB);
  Settle();
  AskTwice(kA, false);
  Sign("b.THC", "--digests " + kA);
  EXPECT_TRUE(TrustDigest(kA));
}

// A list that is kept still trusts every digest it names in every form, each asked as the first
// question about it.
TEST_F(KeptLists, AKeptListAnswersForEveryFormOfEntry) {
  const std::string mixed = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
  const std::string wide = "00112233445566778899AABBCCDDEEFF00112233";
  const std::string payload =
      Seq({Octets(kA), Tlv(0x1A, LowerCase(kB)), WideText(0x1E, mixed, 2), WideText(0x1C, wide, 4)});
  ASSERT_FALSE(Sign("forms.THC", "--payload-hex " + hex::Encode(payload)).empty());
  Settle();
  AskTwice("0000000000000000000000000000000000000000", false);
  for (const std::string& d : {kA, kB, mixed, wide}) {
    ForgetTrustedDigests();
    EXPECT_TRUE(TrustDigest(d)) << d;
  }
}

// What was kept of a list goes when the list goes, and comes back as a new list when it does.
TEST_F(KeptLists, AListThatGoesAndComesBackIsReadAgain) {
  Sign("list.THC", "--digests " + kA);
  Settle();
  AskTwice(kB, false);
  fs::rename(SignedFolder() / "list.THC", SignedFolder() / "list.old");
  EXPECT_FALSE(TrustDigest(kA));
  fs::rename(SignedFolder() / "list.old", SignedFolder() / "list.THC");
  EXPECT_TRUE(TrustDigest(kA));
}

// An envelope's payload shows only once deciphered: it is read on every question.
TEST_F(KeptLists, AnEnvelopeIsDecipheredOnEveryQuestion) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "Python's cryptography has no IDEA here";
  Enrol();
  Sign("sealed.THC", "--digests " + kA + " --envelope-for " + signedtest::Pki("terminal.cer"));
  Settle();
  AskTwice(kB, false);
  EXPECT_TRUE(TrustDigest(kA));
}

// The built engine library, loaded as a caller loads it: its trust sets are its own and last for
// the test program's life, so each test asks about digests of its own.
class TrustExports : public Trust {
protected:
  void SetUp() override {
    Trust::SetUp();
    handle_ = dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    execute_ = reinterpret_cast<decltype(&::Execute)>(dlsym(handle_, "Execute"));
    getBuffer_ = reinterpret_cast<decltype(&::GetBuffer)>(dlsym(handle_, "GetBuffer"));
    setBuffer_ = reinterpret_cast<decltype(&::SetBuffer)>(dlsym(handle_, "SetBuffer"));
    ASSERT_TRUE(execute_ && getBuffer_ && setBuffer_);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
    Trust::TearDown();
  }
  // One exchange: empty, append, execute, read the length and the text.
  std::string Exchange(const std::string& Request, bool Expected = true) {
    setBuffer_(nullptr, 0);
    EXPECT_EQ(setBuffer_(Request.c_str(), static_cast<int32_t>(Request.size())), static_cast<int32_t>(Request.size()));
    EXPECT_EQ(execute_() != 0, Expected) << Request;
    const int32_t n = getBuffer_(nullptr, 0, 0);
    std::string text(static_cast<size_t>(n) + 1, '\0');
    EXPECT_EQ(getBuffer_(text.data(), 1, n), n);
    text.resize(static_cast<size_t>(n));
    return text;
  }
  void* handle_ = nullptr;
  decltype(&::Execute) execute_ = nullptr;
  decltype(&::GetBuffer) getBuffer_ = nullptr;
  decltype(&::SetBuffer) setBuffer_ = nullptr;
};

TEST_F(TrustExports, TrustRequestsOnRealFiles) {
  const std::string digest = Program("C:\\Apps\\exported.exe", "a program asked through the exports");
  const std::string other = Program("C:\\Apps\\unlisted.exe", "a program no list names");
  Sign("exported.THC", "--digests " + digest);
  EXPECT_EQ(Exchange("<Trust><FileName>C:\\Apps\\exported.exe</FileName></Trust>"), Answer("1", digest));
  EXPECT_EQ(Exchange("<TRUST><FileName>($App)\\unlisted.exe</FileName></TRUST>"), Answer("0", other));
  // A request cut short still names its file; one without a name asks about no file.
  EXPECT_EQ(Exchange("<trust><FileName>C:\\Apps\\exported.exe"), Answer("1", digest));
  EXPECT_EQ(Exchange("<Trust a=\"1\" b>"), Answer("0", ""));
  EXPECT_EQ(Exchange("<Trust/>"), Answer("0", ""));
}

// Digests as text of other string types, beside a comment, through the exports.
TEST_F(TrustExports, AListOfTextDigestsBesideAComment) {
  const std::string digest = Program("C:\\Apps\\texts.exe", "a program a list of texts names");
  const std::string list = hex::Encode(Seq({Utf8("the branch's programs"), Tlv(0x1A, LowerCase(digest)), Tlv(0x05, "")}));
  Sign("texts.THC", "--payload-hex " + list);
  EXPECT_EQ(Exchange("<Trust><FileName>C:\\Apps\\texts.exe</FileName></Trust>"), Answer("1", digest));
}

// A file that is there but cannot be read is no missing file: the exchange fails and the buffer
// keeps the request. A missing file still answers.
TEST_F(TrustExports, AFileThatCannotBeReadFailsTheExchange) {
  const std::string unreadable = "<Trust><FileName>Z:\\proc\\self\\mem</FileName></Trust>";
  EXPECT_EQ(Exchange(unreadable, false), unreadable);
  EXPECT_EQ(Exchange("<Trust><FileName>C:\\Apps\\missing.exe</FileName></Trust>"), Answer("0", ""));
}

TEST_F(TrustExports, TrustMeAsksAboutTheCallingProgram) {
  const std::string host = signedtest::Sha1Hex(qvtest::ReadFileBytes("/proc/self/exe"));
  Sign("host.THC", "--digests " + host);
  EXPECT_EQ(Exchange("<TrustMe/>"), Answer("1", host));
  EXPECT_EQ(Exchange("<TrustMe><FileName>C:\\Apps\\other.exe</FileName></TrustMe>"), Answer("1", host));
}

}  // namespace
}  // namespace qv
