/*
 * Drives the certificate functions of the CAPICOM unit against the stores that StoreDrive sets up:
 * lookup by thumbprint, PKCS#12 file or data, completion of a request, the trusted-root lookup,
 * lists, chains, and signing and hashing, with openssl as the reference for signatures and
 * digests. Tests install fixture certificates with MakeStores or Install and build a "Certificate"
 * request element with Request. They then check both the answer and the shared CapicomErrors text,
 * which SetUp clears and FinalizeUnitCAPICOM empties. Some calls run on a fresh thread to show
 * that store operations fail without COM, and some run under another account when the tests run as
 * root.
 */
#include "crypto/UnitCAPICOM.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "common/UnitEncode.h"
#include "common/UnitListUtils.h"
#include "common/UnitParser.h"
#include "common/UnitXmlDoc.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/platform/CertStoreTestSupport.h"
#include "tests/support/QvTest.h"

using namespace qv;
using cryptotest::BytesOfHexText;
using cryptotest::HexOfBytes;
using qvtest::ReadFileBytes;
using qvtest::ShellQuote;
using qvtest::WriteFileBytes;
using storetest::Fixture;
using storetest::Sh;
using storetest::Thumbprint;
namespace fs = std::filesystem;

namespace {

// Builds the "Certificate" request element the unit functions read, setting the attributes in the
// given order; an empty list gives a request with no attributes.
std::unique_ptr<TXmlDoc> Request(std::initializer_list<std::pair<const char*, std::string>> attributes) {
  auto request = std::make_unique<TXmlDoc>("Certificate");
  for (const auto& [name, value] : attributes) request->SetPropValue(name, value);
  return request;
}

// Lower-cases ASCII letters byte by byte, to show which calls match thumbprints regardless of
// case: FindCertificate does not, while CompleteCertificateRequest and IsCertificateInStore do.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Runs the body on a new thread, which has not entered COM.
void OnThreadWithoutCom(const std::function<void()>& body) { std::thread(body).join(); }

// A hash kind: the number the unit's sign and hash calls take, the openssl digest name that checks
// it, and extra options appended to openssl dgst for that digest; only kind 0 (md4) is given
// storetest::kLegacy.
struct Kind {
  int kind;
  const char* openssl;
  const char* extra;
};
const Kind kKinds[] = {{0, "md4", storetest::kLegacy}, {1, "md5", ""}, {2, "sha1", ""}};

class CapicomTest : public storetest::StoreDrive {
protected:
  // CapicomErrors is shared by every call of the unit, so each test starts it empty.
  void SetUp() override {
    StoreDrive::SetUp();
    CapicomErrors.clear();
  }
  // The hook is removed and the unit finalized before the drive is torn down, so neither a hook
  // capturing this test's locals nor its errors reach the next test.
  void TearDown() override {
    SetCapicomTempFileHook(nullptr);
    FinalizeUnitCAPICOM();
    StoreDrive::TearDown();
  }

  // The user's personal store with two certificates that have keys and one that has none, the CA in
  // the user's CA store and the root in the machine's ROOT store.
  void MakeStores() {
    // Install answers the certificate's thumbprint; the last argument true installs the private
    // key with it, so signer_ and second_ can sign and other_ cannot.
    signer_ = Install("CurrentUser", "MY", "signer", true);
    second_ = Install("CurrentUser", "MY", "second", true);
    other_ = Install("CurrentUser", "MY", "other");
    ca_ = Install("CurrentUser", "CA", "ca");
    root_ = Install("LocalMachine", "ROOT", "root");
  }

  std::string TempFile(const std::string& name) const { return (Root() / "Temp" / name).string(); }

  // Thumbprints set by MakeStores, in the case Install gives them; several checks compare them
  // exactly.
  std::string signer_, second_, other_, ca_, root_;
};

}  // namespace

// Messages accumulate joined by ", " until FinalizeUnitCAPICOM empties them.
TEST(CapicomErrorsText, MessagesAreJoinedAndEmptiedAtUnitEnd) {
  CapicomErrors.clear();
  AddCapicomError("first");
  AddCapicomError("second");
  EXPECT_EQ(CapicomErrors, "first, second");
  FinalizeUnitCAPICOM();
  EXPECT_EQ(CapicomErrors, "");
}

// ---- FindCertificate ----

TEST_F(CapicomTest, FindByCodeComparesThumbprintsExactly) {
  MakeStores();
  // A certificate of the CA fixture in the machine's personal store, to show that Store "1"
  // selects the machine location.
  const std::string machine = Install("LocalMachine", "MY", "ca");
  // Rows: an empty Store or "2" searches the user's personal store, and "1" searches the
  // machine's. A lower-cased thumbprint and a certificate only in the CA store are not found. A
  // Store that is no integer, or one out of range, fails and records the error text shown.
  struct Row {
    std::string code, store;
    bool found;
    std::string errors;
  } rows[] = {
      {signer_, "", true, ""},
      {signer_, "2", true, ""},
      {Lower(signer_), "", false, ""},
      {ca_, "", false, ""},           // the CA store is not searched
      {machine, "1", true, ""},       // another location: its personal store
      {signer_, "1", false, ""},
      {signer_, "abc", false, "'abc' is not a valid integer value"},
      {signer_, "7", false, "The parameter is incorrect."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code + " store '" + r.store + "'");
    CapicomErrors.clear();
    // An empty store in the row means the attribute is absent, not empty.
    auto request = r.store.empty() ? Request({{"Code", r.code}}) : Request({{"Code", r.code}, {"Store", r.store}});
    const int attributes = request->PropertyCount();
    platform::Certificate cert;
    EXPECT_EQ(FindCertificate(request.get(), cert), r.found);
    // On failure the certificate is left unassigned.
    EXPECT_EQ(cert.Assigned(), r.found);
    if (r.found) {
      EXPECT_EQ(cert.Thumbprint(), r.code);
    }
    EXPECT_EQ(CapicomErrors, r.errors);
    EXPECT_EQ(request->PropertyCount(), attributes);  // the lookup adds nothing to the request
  }
  platform::Certificate cert;
  // A request with no attributes and a null request both fail.
  EXPECT_FALSE(FindCertificate(Request({}).get(), cert));
  EXPECT_FALSE(FindCertificate(nullptr, cert));
}

TEST_F(CapicomTest, FindFromPkcs12File) {
  MakeStores();
  const std::string pfx = MakePfx("signer", "secret");
  // The file name is rewritten with the ($MyTemp) macro, which must resolve to the same Temp
  // folder the PKCS#12 file lies in.
  const std::string viaMacro = "($MyTemp)\\" + pfx.substr(pfx.rfind('\\') + 1);
  platform::Certificate cert;
  ASSERT_TRUE(FindCertificate(Request({{"FileName", viaMacro}, {"FilePwd", "secret"}}).get(), cert));
  EXPECT_EQ(cert.Thumbprint(), signer_);
  EXPECT_TRUE(cert.HasPrivateKey());
  // Errors of the file branch are not recorded.
  EXPECT_FALSE(FindCertificate(Request({{"FileName", pfx}, {"FilePwd", "wrong"}}).get(), cert));
  // A wrong password leaves the certificate unassigned; a missing file fails too, and neither
  // records an error.
  EXPECT_FALSE(cert.Assigned());
  EXPECT_FALSE(FindCertificate(Request({{"FileName", "C:\\Temp\\missing.pfx"}, {"FilePwd", "secret"}}).get(), cert));
  EXPECT_EQ(CapicomErrors, "");
}

TEST_F(CapicomTest, FindFromPkcs12DataLeavesNoTemporaryFile) {
  MakeStores();
  const std::string pfx = MakePfx("signer", "secret", "ca");
  const std::string hex = HexOfBytes(ReadFileBytes(Host(pfx)));
  // Names in Temp before the calls, to prove each call leaves the folder as it found it.
  const std::set<std::string> before = qvtest::NamesIn(Root() / "Temp");

  // While it is loaded the file is owner-only and holds the PKCS#12 bytes.
  std::string seen;
  unsigned mode = 0;
  // The hook runs while the temporary file exists: it records the file's drive path and its
  // permission bits, and checks that it holds exactly the PKCS#12 bytes.
  SetCapicomTempFileHook([&](const std::string& temp) {
    seen = temp;
    struct stat st {};
    if (stat(Host(temp).c_str(), &st) == 0) mode = st.st_mode & 07777;
    EXPECT_EQ(ReadFileBytes(Host(temp)), ReadFileBytes(Host(pfx)));
  });
  // A good and a wrong password must both write, hand over and remove the file the same way; only
  // the answer differs.
  for (const auto& [password, found] : std::vector<std::pair<std::string, bool>>{{"secret", true}, {"wrong", false}}) {
    SCOPED_TRACE(password);
    seen.clear();
    platform::Certificate cert;
    EXPECT_EQ(FindCertificate(Request({{"Data", hex}, {"Pwd", password}}).get(), cert), found);
    if (found) {
      EXPECT_EQ(cert.Thumbprint(), signer_);
      EXPECT_TRUE(cert.HasPrivateKey());
    }
    EXPECT_TRUE(seen.starts_with("C:\\Temp\\File")) << seen;
    EXPECT_TRUE(seen.ends_with(".tmp")) << seen;
    // 0600 means readable and writable by the owner only.
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(qvtest::NamesIn(Root() / "Temp"), before);
  }
  // Data that is no hexadecimal, or no certificate file at all: the file made for it goes too.
  SetCapicomTempFileHook(nullptr);
  // Bad data: text that is no hex, hex of odd length, valid hex that is no PKCS#12 file, and half
  // of the real file; each fails unassigned and still leaves Temp unchanged.
  for (const std::string& data : {std::string("not hexadecimal"), hex.substr(1), std::string("00112233"),
                                  hex.substr(0, hex.size() / 2)}) {
    SCOPED_TRACE(data.substr(0, 16));
    platform::Certificate cert;
    EXPECT_FALSE(FindCertificate(Request({{"Data", data}, {"Pwd", "secret"}}).get(), cert));
    EXPECT_FALSE(cert.Assigned());
    EXPECT_EQ(qvtest::NamesIn(Root() / "Temp"), before);
  }
  EXPECT_EQ(CapicomErrors, "");
}

TEST_F(CapicomTest, FailingWipeStaysInside) {
  const std::string hex = HexOfBytes(ReadFileBytes(Host(MakePfx("signer", "secret"))));
  const std::set<std::string> before = qvtest::NamesIn(Root() / "Temp");
  // Something no regular file: the load and the wipe fail, the name is still removed.
  SetCapicomTempFileHook([&](const std::string& temp) {
    fs::remove(Host(temp));
    ASSERT_EQ(mkfifo(Host(temp).c_str(), 0600), 0);
  });
  platform::Certificate cert;
  EXPECT_FALSE(FindCertificate(Request({{"Data", hex}, {"Pwd", "secret"}}).get(), cert));
  EXPECT_EQ(qvtest::NamesIn(Root() / "Temp"), before);

  // A file that cannot be deleted: the load stands, the wipe's error does not come out, and the
  // bytes are overwritten even so.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another account";
  // With root rights, Temp is given to another account and made read-only from the hook on, so
  // that account cannot delete the temporary file.
  ASSERT_EQ(chown((Root() / "Temp").c_str(), 65534, 65534), 0);
  const std::string thumb = Thumbprint("signer");
  std::string temp;
  // The hook keeps the file's drive path for the check after the call.
  SetCapicomTempFileHook([&](const std::string& file) {
    temp = file;
    chmod((Root() / "Temp").c_str(), 0555);
  });
  // AsNobody runs the body under that account and answers its code: 1 not found, 2 wrong
  // certificate, 3 an exception escaped, 4 the file's bytes are not all 'A'. A 0 means the
  // certificate was found and the file, though left behind, was overwritten.
  const int code = AsNobody([&] {
    try {
      platform::Certificate found;
      if (!FindCertificate(Request({{"Data", hex}, {"Pwd", "secret"}}).get(), found)) return 1;
      if (found.Thumbprint() != thumb) return 2;
    } catch (...) {
      return 3;
    }
    const std::string left = ReadFileBytes(Host(temp));
    if (left.empty() || left != std::string(left.size(), 'A')) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
  // Temp is made writable again so the drive can be torn down.
  chmod((Root() / "Temp").c_str(), 0755);
}

TEST_F(CapicomTest, FindFromEncodedDataAndLocal) {
  MakeStores();
  // A PEM certificate as Data gives the certificate without its key; text that is no certificate
  // fails.
  const std::string pem = ReadFileBytes(Fixture("signer.pem"));
  platform::Certificate cert;
  ASSERT_TRUE(FindCertificate(Request({{"Data", pem}}).get(), cert));
  EXPECT_EQ(cert.Thumbprint(), signer_);
  EXPECT_FALSE(cert.HasPrivateKey());
  EXPECT_FALSE(FindCertificate(Request({{"Data", "garbage"}}).get(), cert));

  // "Local": the same certificate from the personal store, with its key there.
  ASSERT_TRUE(FindCertificate(Request({{"Data", pem}, {"Local", "1"}}).get(), cert));
  EXPECT_EQ(cert.Thumbprint(), signer_);
  EXPECT_TRUE(cert.HasPrivateKey());
  // With Local=1 the key comes from the personal store, whose container name joins the location,
  // the store and the thumbprint with backslashes.
  EXPECT_EQ(cert.PrivateKey().ContainerName, "CurrentUser\\MY\\" + signer_);
  // With Local=1 a certificate absent from the personal store fails; with Local=0 the data is
  // taken as it is.
  EXPECT_FALSE(FindCertificate(Request({{"Data", ReadFileBytes(Fixture("ca.pem"))}, {"Local", "1"}}).get(), cert));
  EXPECT_TRUE(FindCertificate(Request({{"Data", ReadFileBytes(Fixture("ca.pem"))}, {"Local", "0"}}).get(), cert));
}

// ---- CompleteCertificateRequest ----

TEST_F(CapicomTest, CompleteTakesAnExistingFileAsItIs) {
  const std::string pfx = MakePfx("signer", "secret");
  // A request naming an existing PKCS#12 file with its password succeeds untouched; even its Code
  // stays "whatever".
  auto request = Request({{"FileName", pfx}, {"FilePwd", "secret"}, {"Code", "whatever"}});
  const std::string text = request->XML();
  // No store is touched: it works even where store objects cannot be made.
  bool result = false;
  // Run on a thread without COM, where store calls fail, so success shows no store was opened.
  OnThreadWithoutCom([&] { result = CompleteCertificateRequest(request.get()); });
  EXPECT_TRUE(result);
  EXPECT_EQ(request->XML(), text);
  EXPECT_EQ(CapicomErrors, "");
}

TEST_F(CapicomTest, CompleteFindsThePersonalCertificateIgnoringCase) {
  MakeStores();
  // Rows: Code matches a personal certificate ignoring case. A missing file falls back to the
  // Code, and so does an existing file given without FilePwd. A certificate without a private key,
  // one only in the CA store, and an empty request all fail.
  struct Row {
    std::vector<std::pair<const char*, std::string>> attributes;
    bool found;
  } rows[] = {
      {{{"Code", Lower(signer_)}}, true},
      {{{"FileName", "C:\\Temp\\missing.pfx"}, {"FilePwd", "x"}, {"Code", signer_}}, true},
      {{{"FileName", MakePfx("signer", "secret")}, {"Code", Lower(second_)}}, true},  // no password
      {{{"Code", other_}}, false},  // no private key
      {{{"Code", ca_}}, false},
      {{}, false},
  };
  for (const Row& r : rows) {
    auto request = std::make_unique<TXmlDoc>("Certificate");
    for (const auto& [name, value] : r.attributes) request->SetPropValue(name, value);
    // Failing rows must leave the request XML exactly as it was.
    const std::string before = request->XML();
    SCOPED_TRACE(before);
    ASSERT_EQ(CompleteCertificateRequest(request.get()), r.found);
    if (!r.found) {
      EXPECT_EQ(request->XML(), before);
      continue;
    }
    // The Code is the last attribute of each found row and decides whether the signer or the
    // second certificate is expected.
    const bool isSigner = EqualText(r.attributes.back().second, signer_);
    EXPECT_EQ(request->Name(), "Certificate");
    // A completed request holds exactly Name, Code in the store's case and Store "2"; FileName and
    // FilePwd are gone.
    EXPECT_EQ(request->PropertyCount(), 3);
    EXPECT_EQ(request->GetPropValue("Name"), isSigner ? "QV Test Signer" : "Zo\xEB Second");
    EXPECT_EQ(request->GetPropValue("Code"), isSigner ? signer_ : second_);
    EXPECT_EQ(request->GetPropValue("Store"), "2");
    platform::Certificate cert;
    // The completed request is one FindCertificate accepts.
    EXPECT_TRUE(FindCertificate(request.get(), cert));
  }
}

// ---- IsCertificateInStore ----

TEST_F(CapicomTest, TrustedRootLookup) {
  MakeStores();
  // Each row gives a thumbprint, whether to search the machine (else the user), whether to search
  // the ROOT store (else the personal store), and the answer; the thumbprint's case is ignored.
  struct Row {
    std::string thumb;
    bool machine, root, found;
  } rows[] = {
      {root_, true, true, true},   {Lower(root_), true, true, true}, {root_, false, true, false},
      {root_, true, false, false}, {signer_, false, false, true},    {signer_, false, true, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(IsCertificateInStore(r.thumb, r.machine, r.root), r.found) << r.thumb << r.machine << r.root;
  EXPECT_EQ(CapicomErrors, "");
  // A missing store holds nothing; a text that is no thumbprint is an error.
  EXPECT_FALSE(IsCertificateInStore(root_, false, true));
  EXPECT_FALSE(IsCertificateInStore("xyz", true, true));
  EXPECT_EQ(CapicomErrors, "The parameter is incorrect.");
}

// The machine's ROOT store is opened read-only, so a caller who may not write it still finds its roots.
TEST_F(CapicomTest, TrustedRootLookupOfACallerWhoMayNotWrite) {
  MakeStores();
  // Without root rights the store folder is made read-only instead, and the lookup must still read
  // it without error.
  if (geteuid() != 0) {
    // An account without root's rights meets the same refusal on a store folder it may only read.
    const fs::path folder = StoreFolder("LocalMachine", "ROOT");
    chmod(folder.c_str(), 0555);
    EXPECT_TRUE(IsCertificateInStore(root_, true, true));
    EXPECT_EQ(CapicomErrors, "");
    chmod(folder.c_str(), 0755);
    return;
  }
  // As root the lookup runs under another account: code 1 if not found, 2 if an error was
  // recorded.
  const int code = AsNobody([&] {
    if (!IsCertificateInStore(root_, true, true)) return 1;
    return CapicomErrors.empty() ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

// ---- lists ----

TEST_F(CapicomTest, ListsPersonalCertificatesWithKeys) {
  MakeStores();
  TXmlDoc list("List");
  // An old message is set first, to show that a successful listing clears it.
  CapicomErrors = "old";
  ASSERT_TRUE(ListUserCertificates(&list, true));
  EXPECT_EQ(CapicomErrors, "");
  // User is set to "2" and only the two personal certificates with private keys are listed, each
  // with Name, Code and Store in that order, sorted by Name.
  EXPECT_EQ(list.GetPropValue("User"), "2");
  ASSERT_EQ(list.NodeCount(), 2);
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const TXmlDoc* prop : list[0].Properties()) attributes.emplace_back(prop->Name(), prop->Value());
  EXPECT_EQ(list[0].Name(), "Certificate");
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{
                            {"Name", "QV Test Signer"}, {"Code", signer_}, {"Store", "2"}}));
  EXPECT_EQ(list[1].GetPropValue("Name"), "Zo\xEB Second");
  EXPECT_EQ(list[1].GetPropValue("Code"), second_);

  // Entries already there take part in the sort; one that meets its twin goes.
  TXmlDoc again("List");
  // The list already holds a twin of the signer and an entry named "A"; after listing, the twin
  // appears once and "A" sorts first.
  again.New("Certificate")->SetXML("<Certificate Name=\"QV Test Signer\" Code=\"" + signer_ + "\" Store=\"2\"/>");
  again.New("Certificate")->SetXML("<Certificate Name=\"A\" Code=\"1\"/>");
  ASSERT_TRUE(ListUserCertificates(&again, true));
  EXPECT_EQ(again.GetPropValue("User"), "2");
  ASSERT_EQ(again.NodeCount(), 3);
  EXPECT_EQ(again[0].GetPropValue("Name"), "A");
  EXPECT_EQ(again[1].GetPropValue("Code"), signer_);
  EXPECT_EQ(again[2].GetPropValue("Code"), second_);
}

TEST_F(CapicomTest, ListsOtherPeople) {
  MakeStores();
  // Certificates in "Other People" are listed whether or not they have keys, sorted by Name, and
  // the personal ones are not included.
  const std::string other = Install("CurrentUser", "Other People", "other");
  const std::string ca = Install("CurrentUser", "Other People", "ca");
  TXmlDoc list("List");
  ASSERT_TRUE(ListUserCertificates(&list, false));
  EXPECT_EQ(list.GetPropValue("User"), "2");
  ASSERT_EQ(list.NodeCount(), 2);
  EXPECT_EQ(list[0].GetPropValue("Name"), "QV Test CA");
  EXPECT_EQ(list[0].GetPropValue("Code"), ca);
  EXPECT_EQ(list[1].GetPropValue("Name"), "QV Test Other Person");
  EXPECT_EQ(list[1].GetPropValue("Code"), other);
  // ListStoreCertificates answers 2 for the user's location. With a null list it answers 0 for
  // either flag, and ListUserCertificates with a null list fails.
  EXPECT_EQ(ListStoreCertificates(&list, 2, false), 2);
  // Without a list nothing is added, and nothing breaks.
  EXPECT_EQ(ListStoreCertificates(nullptr, 2, false), 0);
  EXPECT_EQ(ListStoreCertificates(nullptr, 2, true), 0);
  EXPECT_FALSE(ListUserCertificates(nullptr, false));
}

// ---- chains ----

TEST_F(CapicomTest, ChainIntoTheRequest) {
  MakeStores();
  auto request = Request({{"Code", signer_}});
  CapicomErrors = "old";
  // With no destination, the chain goes into the request's Chain attribute as XML.
  ASSERT_TRUE(BuildCertificateChain(request.get(), nullptr));
  EXPECT_EQ(CapicomErrors, "");
  TXmlDoc chain;
  chain.SetXML(request->GetPropValue("Chain"));
  EXPECT_EQ(chain.Name(), "Chain");
  // Three Certificate elements from leaf to root, each with its simple name and its DER as base64
  // in Data.
  ASSERT_EQ(chain.NodeCount(), 3);
  const char* names[] = {"signer", "ca", "root"};
  const char* simple[] = {"QV Test Signer", "QV Test CA", "QV Test Root"};
  std::string bundle;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chain[i].Name(), "Certificate");
    EXPECT_EQ(chain[i].GetPropValue("Name"), simple[i]);
    EXPECT_EQ(DecodeString(chain[i].GetPropValue("Data"), etBase64), ReadFileBytes(Fixture(std::string(names[i]) + ".cer")));
    // The CA and root entries are gathered as PEM, with the leaf left out, to serve as the trusted
    // file for openssl verify.
    if (i > 0) bundle += "-----BEGIN CERTIFICATE-----\n" + chain[i].GetPropValue("Data") + "-----END CERTIFICATE-----\n";
  }
  // The chain as openssl sees it: the leaf verifies through the rest.
  WriteFileBytes(Root() / "Temp" / "chain.pem", bundle);
  Sh("openssl verify -CAfile " + ShellQuote((Root() / "Temp" / "chain.pem").string()) + " " +
     ShellQuote(Fixture("signer.pem")));
}

TEST_F(CapicomTest, ChainIntoADestination) {
  MakeStores();
  // The machine's ROOT store is deleted so the chain cannot reach the root.
  fs::remove_all(StoreFolder("LocalMachine", "ROOT"));
  auto request = Request({{"Code", signer_}});
  TXmlDoc dest("Chain");
  // The destination already holds a child, which stays first; the chain is appended after it and
  // the request gets no Chain attribute.
  dest.New("Kept");
  // Without its root the chain lists what it has.
  ASSERT_TRUE(BuildCertificateChain(request.get(), &dest));
  EXPECT_EQ(request->FindProperty("Chain"), nullptr);
  ASSERT_EQ(dest.NodeCount(), 3);
  EXPECT_EQ(dest[0].Name(), "Kept");
  EXPECT_EQ(dest[1].GetPropValue("Name"), "QV Test Signer");
  EXPECT_EQ(dest[2].GetPropValue("Name"), "QV Test CA");

  // A chain of a PKCS#12 file takes the file's certificates.
  TXmlDoc fromFile;
  // A PKCS#12 file with the CA and root among its certificates yields the full chain of three even
  // though the ROOT store is gone.
  ASSERT_TRUE(BuildCertificateChain(Request({{"FileName", MakePfx("second", "pw", "ca root")}, {"FilePwd", "pw"}}).get(),
                                    &fromFile));
  ASSERT_EQ(fromFile.NodeCount(), 3);
  EXPECT_EQ(fromFile[2].GetPropValue("Name"), "QV Test Root");

  // A Code found only in the CA store fails, as does a null request.
  EXPECT_FALSE(BuildCertificateChain(Request({{"Code", ca_}}).get(), &dest));
  EXPECT_FALSE(BuildCertificateChain(nullptr, &dest));
}

// ---- signing and hashing ----

TEST_F(CapicomTest, SignaturesVerifyWithOpenssl) {
  MakeStores();
  const std::string pfx = MakePfx("signer", "pw");
  std::string content = "signed attributes";
  // Bytes of every low value are appended, so the content holds zero and high bytes, not only
  // text.
  for (int i = 0; i < 300; ++i) content += static_cast<char>(i);
  const fs::path data = Root() / "Temp" / "data.bin";
  const fs::path sig = Root() / "Temp" / "sig.bin";
  const fs::path pub = Root() / "Temp" / "pub.pem";
  WriteFileBytes(data, content);
  Sh("openssl x509 -in " + ShellQuote(Fixture("signer.pem")) + " -pubkey -noout > " + ShellQuote(pub.string()));

  for (const Kind& k : kKinds) {
    // Each kind is signed both through the store, by Code, and through the PKCS#12 file.
    for (const auto& request : {Request({{"Code", signer_}}), Request({{"FileName", pfx}, {"FilePwd", "pw"}})}) {
      SCOPED_TRACE(std::string(k.openssl) + " " + request->XML());
      std::string hex = "untouched";
      ASSERT_TRUE(SignStreamWithCertificate(TMemoryStream(content), request.get(), k.kind, hex));
      // 512 hex digits make a 256-byte signature; the round trip through bytes proves the digits
      // are upper-case.
      EXPECT_EQ(hex.size(), 512u);
      EXPECT_EQ(hex, HexOfBytes(BytesOfHexText(hex)));  // upper-case digits
      WriteFileBytes(sig, BytesOfHexText(hex));
      EXPECT_TRUE(storetest::OpensslVerifies(k.openssl, pub, sig, data));
      // Kinds 1 and 2 must give the same bytes as openssl dgst -sign; that command has no k.extra,
      // which kind 0 would need.
      if (k.kind != 0) {
        EXPECT_EQ(BytesOfHexText(hex), Sh(std::string("openssl dgst -") + k.openssl + " -sign " +
                                   ShellQuote(Fixture("signer.key.pem")) + " " + ShellQuote(data.string())));
      }
    }
  }
  EXPECT_EQ(CapicomErrors, "");
}

TEST_F(CapicomTest, SigningRefusals) {
  MakeStores();
  std::string hex = "untouched";
  // An unknown kind answers at once: nothing is looked up, so nothing is recorded.
  for (int kind : {-1, 3}) {
    EXPECT_FALSE(SignStreamWithCertificate(TMemoryStream("x"), Request({{"Code", signer_}, {"Store", "x"}}).get(), kind, hex));
    EXPECT_FALSE(HashTextWithCertificate(Request({{"Code", signer_}, {"Store", "x"}}).get(), "x", kind, hex));
  }
  EXPECT_EQ(CapicomErrors, "");
  EXPECT_FALSE(SignStreamWithCertificate(TMemoryStream("x"), Request({{"Code", signer_}, {"Store", "x"}}).get(), 2, hex));
  EXPECT_NE(CapicomErrors, "");
  // A certificate without a private key neither signs nor hashes.
  EXPECT_FALSE(SignStreamWithCertificate(TMemoryStream("x"), Request({{"Code", other_}}).get(), 2, hex));
  EXPECT_FALSE(HashTextWithCertificate(Request({{"Code", other_}}).get(), "x", 2, hex));
  EXPECT_FALSE(SignStreamWithCertificate(TMemoryStream("x"), Request({{"Data", ReadFileBytes(Fixture("signer.pem"))}}).get(), 2, hex));
  // A key file that no longer belongs to its certificate: the provider refuses.
  fs::copy_file(Fixture("second.p8"), StoreFolder("CurrentUser", "MY") / (signer_ + ".key"),
                fs::copy_options::overwrite_existing);
  // The signer's key file was overwritten with the second certificate's key, so the key no longer
  // matches its certificate.
  EXPECT_FALSE(SignStreamWithCertificate(TMemoryStream("x"), Request({{"Code", signer_}}).get(), 2, hex));
  // hex keeps "untouched" through every failure, so a refused call writes no output.
  EXPECT_EQ(hex, "untouched");
}

TEST_F(CapicomTest, DigestsWithTheCertificateProvider) {
  MakeStores();
  const std::string text = "Content of the message";
  WriteFileBytes(Root() / "Temp" / "content.txt", text);
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.openssl);
    // Each kind's digest, from text and from a stream, must equal openssl dgst's binary output
    // written as upper-case hex.
    const std::string expected = HexOfBytes(Sh(std::string("openssl dgst -") + k.openssl + k.extra + " -binary " +
                                          ShellQuote((Root() / "Temp" / "content.txt").string())));
    std::string fromText, fromStream;
    ASSERT_TRUE(HashTextWithCertificate(Request({{"Code", second_}}).get(), text, k.kind, fromText));
    EXPECT_EQ(fromText, expected);
    ASSERT_TRUE(HashStreamWithCertificate(Request({{"Code", second_}}).get(), TMemoryStream(text), k.kind, fromStream));
    EXPECT_EQ(fromStream, expected);
  }
  std::string empty;
  // Empty text with kind 2 hashes to the fixed SHA-1 digest of empty input.
  ASSERT_TRUE(HashTextWithCertificate(Request({{"Code", second_}}).get(), "", 2, empty));
  EXPECT_EQ(empty, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

// ---- a thread without COM ----

TEST_F(CapicomTest, StoreOperationsFailOnAThreadWithoutCom) {
  MakeStores();
  // The text each store call records when COM has not been entered on the thread.
  const std::string kMessage = "CoInitialize has not been called.";
  OnThreadWithoutCom([&] {
    CapicomErrors.clear();
    EXPECT_FALSE(IsCertificateInStore(root_, true, true));
    EXPECT_EQ(CapicomErrors, kMessage);
    // The trusted-root lookup asks the user's store, then the machine's.
    CapicomErrors.clear();
    // The user lookup fails, so || runs the machine lookup too, and the two messages are joined by
    // ", ".
    EXPECT_FALSE(IsCertificateInStore(root_, false, true) || IsCertificateInStore(root_, true, true));
    EXPECT_EQ(CapicomErrors, kMessage + ", " + kMessage);

    platform::Certificate cert;
    CapicomErrors.clear();
    EXPECT_FALSE(FindCertificate(Request({{"Code", signer_}}).get(), cert));
    EXPECT_EQ(CapicomErrors, kMessage);
    CapicomErrors.clear();
    // A lookup from PEM Data fails but records nothing, because that branch drops its errors.
    EXPECT_FALSE(FindCertificate(Request({{"Data", ReadFileBytes(Fixture("signer.pem"))}}).get(), cert));
    EXPECT_EQ(CapicomErrors, "");  // the data branch drops its errors

    TXmlDoc list("List");
    // Listing answers true with User "0" but still records the message.
    EXPECT_TRUE(ListUserCertificates(&list, true));
    EXPECT_EQ(list.GetPropValue("User"), "0");
    EXPECT_EQ(CapicomErrors, kMessage);
    EXPECT_FALSE(CompleteCertificateRequest(Request({{"Code", signer_}}).get()));

    EXPECT_FALSE(BuildCertificateChain(Request({{"Code", signer_}}).get(), nullptr));
    EXPECT_EQ(CapicomErrors, kMessage);
    std::string hex;
    EXPECT_FALSE(SignStreamWithCertificate(TMemoryStream("x"), Request({{"Code", signer_}}).get(), 2, hex));
    EXPECT_EQ(CapicomErrors, kMessage);
    EXPECT_FALSE(HashTextWithCertificate(Request({{"Code", signer_}}).get(), "x", 2, hex));
    EXPECT_EQ(CapicomErrors, kMessage);
  });
  // The same calls on this thread, which has COM, work.
  EXPECT_TRUE(IsCertificateInStore(root_, true, true));
  std::string hex;
  EXPECT_TRUE(SignStreamWithCertificate(TMemoryStream("x"), Request({{"Code", signer_}}).get(), 2, hex));
}

// ---- the signing chain of the test PKI ----

// The publisher of the test PKI, its key imported from a PKCS#12 file of openssl into the user's
// personal store, its CA into the user's CA store and the root into the machine's ROOT store: the
// request finds it, completes, builds the chain to the root, and signs what openssl verifies.
TEST_F(CapicomTest, TestPkiThroughTheStores) {
  // Paths of the PKI fixtures: DER .cer files that are converted to PEM in Temp for openssl.
  const auto pki = [](const std::string& file) { return std::string(QV_FIXTURES_DIR) + "/pki/" + file; };
  const fs::path temp = Root() / "Temp";
  for (const char* name : {"root", "ca", "publisher"})
    Sh("openssl x509 -inform DER -in " + ShellQuote(pki(std::string(name) + ".cer")) + " -out " +
       ShellQuote((temp / (std::string(name) + ".pem")).string()));
  WriteFileBytes(temp / "extras.pem", ReadFileBytes(temp / "ca.pem") + ReadFileBytes(temp / "root.pem"));
  // The PKCS#12 file bundles the publisher's key and certificate with the CA and root, under the
  // password kestrin.
  Sh("openssl pkcs12 -export -in " + ShellQuote((temp / "publisher.pem").string()) + " -inkey " +
     ShellQuote(pki("publisher.key")) + " -certfile " + ShellQuote((temp / "extras.pem").string()) +
     " -passout pass:kestrin -out " + ShellQuote((temp / "publisher.pfx").string()));
  const auto thumbprintOf = [&](const char* name) {
    return storetest::ThumbprintOfFile((temp / (std::string(name) + ".pem")).string());
  };
  const std::string publisher = thumbprintOf("publisher"), ca = thumbprintOf("ca"), root = thumbprintOf("root");

  {
    // The block imports the publisher with its key into the user's MY store, the CA into the
    // user's CA store and the root into the machine's ROOT store; its objects end with the block,
    // before the file is removed.
    platform::Certificate fromFile = platform::Certificate::Create();
    // The password is case-sensitive: a different case throws EComError before the right one
    // loads.
    EXPECT_THROW(fromFile.Load("C:\\Temp\\publisher.pfx", "Kestrin"), platform::EComError);
    fromFile.Load("C:\\Temp\\publisher.pfx", "kestrin");
    platform::CertStore my = platform::CertStore::Create();
    my.Open(platform::kStoreLocationUser, "MY", platform::kStoreOpenReadWrite);
    my.Add(fromFile);
    for (const auto& [location, store, name] : {std::tuple{platform::kStoreLocationUser, "CA", "ca"},
                                                std::tuple{platform::kStoreLocationMachine, "ROOT", "root"}}) {
      platform::Certificate cert = platform::Certificate::Create();
      cert.Import(ReadFileBytes(pki(std::string(name) + ".cer")));
      platform::CertStore target = platform::CertStore::Create();
      target.Open(location, store, platform::kStoreOpenReadWrite);
      target.Add(cert);
    }
  }
  // The file is gone; the store keeps the key.
  fs::remove(temp / "publisher.pfx");

  // Completion with a lower-cased thumbprint gives back the Code in the case ThumbprintOfFile
  // gives and the certificate's name, with the file already gone.
  auto request = Request({{"Code", Lower(publisher)}});
  ASSERT_TRUE(CompleteCertificateRequest(request.get()));
  EXPECT_EQ(request->GetPropValue("Code"), publisher);
  EXPECT_EQ(request->GetPropValue("Name"), "Quorvane Kestrin Test Publisher");
  ASSERT_TRUE(BuildCertificateChain(request.get(), nullptr));
  TXmlDoc chain;
  chain.SetXML(request->GetPropValue("Chain"));
  ASSERT_EQ(chain.NodeCount(), 3);
  const char* names[] = {"publisher", "ca", "root"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(DecodeString(chain[i].GetPropValue("Data"), etBase64), ReadFileBytes(pki(std::string(names[i]) + ".cer")));

  // The trusted-root lookup of the report: the user's ROOT store, then the machine's.
  EXPECT_FALSE(IsCertificateInStore(root, false, true));
  EXPECT_TRUE(IsCertificateInStore(root, true, true));
  EXPECT_FALSE(IsCertificateInStore(ca, true, true));
  EXPECT_TRUE(IsCertificateInStore(publisher, false, false));

  const std::string content = "<Trust>signed attributes of the test PKI</Trust>";
  WriteFileBytes(temp / "data.bin", content);
  Sh("openssl x509 -in " + ShellQuote((temp / "publisher.pem").string()) + " -pubkey -noout > " +
     ShellQuote((temp / "pub.pem").string()));
  // Each kind is signed with the stored key and checked by openssl against the publisher's public
  // key, and each digest from HashTextWithCertificate must match openssl dgst.
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.openssl);
    std::string hex;
    ASSERT_TRUE(SignStreamWithCertificate(TMemoryStream(content), request.get(), k.kind, hex));
    WriteFileBytes(temp / "sig.bin", BytesOfHexText(hex));
    EXPECT_TRUE(storetest::OpensslVerifies(k.openssl, temp / "pub.pem", temp / "sig.bin", temp / "data.bin"));
    std::string digest;
    ASSERT_TRUE(HashTextWithCertificate(request.get(), content, k.kind, digest));
    EXPECT_EQ(BytesOfHexText(digest), Sh(std::string("openssl dgst -") + k.openssl + k.extra + " -binary " +
                                         ShellQuote((temp / "data.bin").string())));
  }

  // Without the root in a store the chain ends at the CA.
  fs::remove_all(StoreFolder("LocalMachine", "ROOT"));
  // Without the ROOT store the chain stops at the CA and the root lookup fails, and none of this
  // records an error.
  TXmlDoc partial;
  ASSERT_TRUE(BuildCertificateChain(request.get(), &partial));
  ASSERT_EQ(partial.NodeCount(), 2);
  EXPECT_EQ(partial[1].GetPropValue("Name"), "Quorvane Kestrin Test CA");
  EXPECT_FALSE(IsCertificateInStore(root, true, true));
  EXPECT_EQ(CapicomErrors, "");
}
