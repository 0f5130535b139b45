/*
 * Tests the platform certificate layer: per-thread COM setup, how a store location and name map to
 * a folder, reading and writing stores of thumbprint-named certificate files with owner-only key
 * files, importing and exporting certificates, loading PKCS#12 files, building chains, and a
 * CryptoAPI-style provider that hashes and signs with stored keys. Helpers such as Install,
 * StoreFolder and MakePfx lay out stores and files on disk before each check. Failures reach the
 * tests as EComError, and RaisedCode turns them into the code they carry. Outside tools, run
 * through Sh, serve as the reference: openssl makes certificates, PKCS#12 files and digests, and
 * checks signatures, and the tests compare the library's results with its output.
 */
#include "platform/PlatformCertStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "tests/platform/CertStoreTestSupport.h"
#include "tests/support/QvTest.h"

using namespace qv::platform;
using qvtest::ModeOf;
using qvtest::ReadFileBytes;
using qvtest::ShellQuote;
using qvtest::WriteFileBytes;
using storetest::Fixture;
using storetest::Sh;
using storetest::Thumbprint;
namespace fs = std::filesystem;

namespace {

// The code an automation call raised, 0 when it returned.
uint32_t RaisedCode(const std::function<void()>& call) {
  // Runs the call and returns the code of an EComError it throws. A normal return gives 0. Any
  // other exception is not caught and passes up into the test.
  try {
    call();
  } catch (const EComError& e) {
    return e.Code();
  }
  return 0;
}

// Same pattern as RaisedCode, but it returns the error text. The result is empty when the call
// returned, so matching a message also shows that the call raised.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EComError& e) {
    return e.what();
  }
  return {};
}

// Collections are 1-based, so the loop runs from 1 through Count inclusive. A set drops the order,
// so the comparison holds whatever order the store lists the certificates in.
std::set<std::string> Thumbprints(const CertCollection& certs) {
  std::set<std::string> out;
  for (int i = 1; i <= certs.Count(); ++i) out.insert(certs.Item(i).Thumbprint());
  return out;
}

// Keeps the collection's order, for checks where position matters, such as a chain that runs from
// the leaf upward.
std::vector<std::string> Names(const CertCollection& certs) {
  std::vector<std::string> out;
  for (int i = 1; i <= certs.Count(); ++i) out.push_back(certs.Item(i).GetInfo(kInfoSubjectSimpleName));
  return out;
}

// Opens read-only, so a missing store is reported empty and its folder is not created. The
// collection is returned and is still used after the store object goes out of scope.
CertCollection Open(int location, const std::string& name) {
  CertStore store = CertStore::Create();
  store.Open(location, name, kStoreOpenReadOnly);
  return store.Certificates();
}

// An empty subclass: it only gives the TEST_F tests their name, and all setup comes from
// StoreDrive.
class CertStoreTest : public storetest::StoreDrive {};

}  // namespace

// ---- COM ----

TEST(CertStoreCom, ObjectsNeedComOnTheCallingThread) {
  // The test thread starts without COM. Each Create must fail with the same code and the same
  // message until ComScope sets COM up.
  EXPECT_FALSE(ComInitialized());
  for (const auto& create : std::vector<std::function<void()>>{
           [] { Certificate::Create(); }, [] { CertStore::Create(); }, [] { CertChain::Create(); }}) {
    EXPECT_EQ(RaisedCode(create), CO_E_NOTINITIALIZED);
    EXPECT_EQ(MessageOf(create), "CoInitialize has not been called.");
  }
  ComScope com;
  EXPECT_TRUE(ComInitialized());
  EXPECT_EQ(RaisedCode([] { CertStore::Create(); }), 0u);

  // The flag belongs to the thread: another thread of the process has none.
  uint32_t other = 0;
  // The lambda captures other by reference. join() finishes before other is read, so the read is
  // ordered after the write.
  std::thread([&] { other = RaisedCode([] { CertStore::Create(); }); }).join();
  EXPECT_EQ(other, CO_E_NOTINITIALIZED);
}

// Initialisation is counted. Traced: 0, 1, 2, then back to 1 (still inside), then 0 (outside). The
// extra uninitialise leaves it at outside rather than going below zero, so one ComInitialize
// afterwards is enough to be inside again.
TEST(CertStoreCom, CallsNest) {
  ComInitialize();
  ComInitialize();
  ComUninitialize();
  EXPECT_TRUE(ComInitialized());
  ComUninitialize();
  EXPECT_FALSE(ComInitialized());
  ComUninitialize();  // one too many leaves the thread outside
  EXPECT_FALSE(ComInitialized());
  ComInitialize();
  EXPECT_TRUE(ComInitialized());
  ComUninitialize();
}

// ---- store folders ----

TEST_F(CertStoreTest, FoldersOfLocationsAndNames) {
  // Location 2 maps to CurrentUser and 1 to LocalMachine. Names match in any case and come back in
  // their canonical spelling. An empty name means MY. Every folder ends with a backslash.
  struct Row {
    int location;
    const char* name;
    const char* folder;
  } rows[] = {
      {2, "MY", "C:\\ProgramData\\CertificateStores\\CurrentUser\\MY\\"},
      {2, "", "C:\\ProgramData\\CertificateStores\\CurrentUser\\MY\\"},
      {2, "my", "C:\\ProgramData\\CertificateStores\\CurrentUser\\MY\\"},
      {1, "root", "C:\\ProgramData\\CertificateStores\\LocalMachine\\ROOT\\"},
      {1, "CA", "C:\\ProgramData\\CertificateStores\\LocalMachine\\CA\\"},
      {2, "other people", "C:\\ProgramData\\CertificateStores\\CurrentUser\\Other People\\"},
  };
  for (const Row& r : rows) EXPECT_EQ(CertStoreFolder(r.location, r.name), r.folder) << r.location << r.name;

  // After the known-folder override the base follows it, so the store folder sits under C:\Data
  // rather than C:\ProgramData.
  OverrideKnownFolder(17, "C:\\Data");
  EXPECT_EQ(CertStoreFolder(2, "MY"), "C:\\Data\\CertificateStores\\CurrentUser\\MY\\");

  // Both the folder function and Open refuse these with E_INVALIDARG: locations on either side of
  // 1 and 2, names that climb with .., and a name outside the accepted set. The last check refuses
  // an open mode of 3 in the same way.
  for (const auto& row : std::vector<std::pair<int, std::string>>{
           {0, "MY"}, {3, "MY"}, {2, "..\\..\\Windows"}, {2, "MY\\..\\ROOT"}, {1, "Trust"}}) {
    const int location = row.first;
    const std::string& name = row.second;
    EXPECT_EQ(RaisedCode([&] { CertStoreFolder(location, name); }), E_INVALIDARG) << location << name;
    EXPECT_EQ(RaisedCode([&] { CertStore::Create().Open(location, name, kStoreOpenReadOnly); }), E_INVALIDARG)
        << location << name;
  }
  EXPECT_EQ(RaisedCode([] { CertStore::Create().Open(2, "MY", 3); }), E_INVALIDARG);
}

// ---- reading stores ----

TEST_F(CertStoreTest, ListsCertificatesNamedByTheirThumbprint) {
  // Certificates installed with true are the ones that later report a private key. Install returns
  // the thumbprint that the file is named after.
  const std::string signer = Install("CurrentUser", "MY", "signer", true);
  const std::string second = Install("CurrentUser", "MY", "second", true);
  const std::string other = Install("CurrentUser", "MY", "other");
  const fs::path my = StoreFolder("CurrentUser", "MY");
  // Not certificates of the store: a name that is not the content's thumbprint, a lower-case
  // name, bytes that are no certificate, a certificate with trailing bytes.
  fs::copy_file(Fixture("ca.cer"), my / (std::string(40, 'B') + ".cer"));
  std::string lower = Thumbprint("ca");
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  fs::copy_file(Fixture("ca.cer"), my / (lower + ".cer"));
  WriteFileBytes(my / (std::string(40, 'A') + ".cer"), "not a certificate");
  WriteFileBytes(my / (Thumbprint("root") + ".cer"), ReadFileBytes(Fixture("root.cer")) + "x");

  // Of the seven files written, only the three installed certificates pass the filters described
  // above.
  const CertCollection certs = Open(2, "MY");
  ASSERT_EQ(certs.Count(), 3);
  EXPECT_EQ(Thumbprints(certs), (std::set<std::string>{signer, second, other}));
  // Items come in ascending order of thumbprint. std::set sorts the three strings, and item i is
  // compared with the i-th of them.
  std::set<std::string> sorted{signer, second, other};
  int i = 1;
  for (const std::string& thumb : sorted) {
    const Certificate cert = certs.Item(i++);
    EXPECT_EQ(cert.Thumbprint(), thumb);
    EXPECT_EQ(cert.HasPrivateKey(), thumb != other) << thumb;
    // A binary export returns exactly the bytes of the store's file.
    EXPECT_EQ(cert.Export(kEncodeBinary), ReadFileBytes(my / (thumb + ".cer")));
  }
  // Index 0 and index Count+1 both fall outside the 1-based, inclusive range.
  EXPECT_EQ(RaisedCode([&] { certs.Item(0); }), E_INVALIDARG);
  EXPECT_EQ(RaisedCode([&] { certs.Item(4); }), E_INVALIDARG);

  // Other stores and a missing store.
  EXPECT_EQ(Open(2, "ROOT").Count(), 0);
  // A store of the same name at the other location is a separate folder, and here an empty one.
  EXPECT_EQ(Open(1, "MY").Count(), 0);
  // Opening the missing ROOT store read-only did not create its folder.
  EXPECT_FALSE(fs::exists(StoreFolder("CurrentUser", "ROOT")));
}

TEST_F(CertStoreTest, FindBySha1IgnoresCase) {
  const std::string signer = Install("LocalMachine", "ROOT", "signer");
  Install("LocalMachine", "ROOT", "root");
  const CertCollection certs = Open(1, "ROOT");
  std::string lower = signer;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // Matching is by SHA-1 thumbprint in either case. The certificate found reports its thumbprint
  // in the installed form, not in the form that was searched for.
  EXPECT_EQ(certs.Find(kFindSha1Hash, signer).Count(), 1);
  EXPECT_EQ(certs.Find(kFindSha1Hash, lower).Count(), 1);
  EXPECT_EQ(certs.Find(kFindSha1Hash, lower).Item(1).Thumbprint(), signer);
  EXPECT_EQ(certs.Find(kFindSha1Hash, Thumbprint("ca")).Count(), 0);
  // The search value must be exactly as long as a thumbprint (40 characters) and all hex. The
  // empty string, 39 characters, 41 characters and a non-hex G are each refused.
  for (const std::string& bad : {std::string(), signer.substr(1), signer + "0", "G" + signer.substr(1)})
    EXPECT_EQ(RaisedCode([&] { certs.Find(kFindSha1Hash, bad); }), E_INVALIDARG) << bad;
  // A find type other than kFindSha1Hash is refused.
  EXPECT_EQ(RaisedCode([&] { certs.Find(1, signer); }), E_INVALIDARG);
}

TEST_F(CertStoreTest, SimpleNames) {
  Install("CurrentUser", "MY", "signer");
  Install("CurrentUser", "MY", "second");
  // Names without a common name: the unit, else the organisation, else the e-mail, else the first.
  const fs::path temp = Root() / "Temp";
  struct Row {
    const char* subject;
    const char* expected;
  } rows[] = {
      {"/O=Org Only", "Org Only"},
      {"/O=Org/OU=Unit", "Unit"},
      {"/emailAddress=a@b.example/C=DE", "a@b.example"},
      {"/C=DE/L=Berlin", "DE"},
  };
  // For each row openssl makes a throwaway self-signed certificate with that subject, sending its
  // key to /dev/null. The PEM bytes are then imported directly. Traced for the last row: it has no
  // CN, OU, O or e-mail, so the first attribute, C, gives DE.
  for (const Row& r : rows) {
    const fs::path pem = temp / "name.pem";
    Sh("openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -days 1 -subj " + ShellQuote(r.subject) +
       " -out " + ShellQuote(pem.string()) + " 2>/dev/null");
    Certificate cert = Certificate::Create();
    cert.Import(ReadFileBytes(pem));
    EXPECT_EQ(cert.GetInfo(kInfoSubjectSimpleName), r.expected) << r.subject;
  }

  const CertCollection certs = Open(2, "MY");
  const std::vector<std::string> names = Names(certs);
  // Simple names come back as Windows-1252 bytes, so the accented letter is a single byte. A set
  // is used because order is not what is checked here.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"QV Test Signer", "Zo\xEB Second"}));  // Windows-1252 text
  EXPECT_EQ(certs.Item(1).GetInfo(kInfoIssuerSimpleName), "QV Test CA");
  EXPECT_EQ(RaisedCode([&] { certs.Item(1).GetInfo(2); }), E_INVALIDARG);
}

// ---- certificate objects ----

TEST_F(CertStoreTest, ExportAndImport) {
  // The fixture holds the same certificate in DER form and in PEM form.
  const std::string der = ReadFileBytes(Fixture("signer.cer"));
  const std::string pem = ReadFileBytes(Fixture("signer.pem"));
  Certificate cert = Certificate::Create();
  cert.Import(der);
  EXPECT_EQ(cert.Thumbprint(), Thumbprint("signer"));
  EXPECT_FALSE(cert.HasPrivateKey());

  // Base64 in lines of 64 characters, each ended by CR LF, as openssl's PEM body has them.
  const std::string base64 = cert.Export(kEncodeBase64);
  std::string body;
  // Walks the Base64 export line by line. Each line must end in CR LF, no line may exceed 64
  // characters, and every line but the last must be exactly 64. Example: 1000 Base64 characters
  // give 15 full lines and a last line of 40. Each line is stored again with LF so the body can be
  // compared with the PEM file.
  for (size_t at = 0; at < base64.size();) {
    const size_t end = base64.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, 64u);
    // A line that is not the last has bytes after its CR LF. The last line's CR LF ends exactly at
    // size().
    if (end + 2 < base64.size()) {
      EXPECT_EQ(end - at, 64u);
    }
    body += base64.substr(at, end - at) + "\n";
    at = end + 2;
  }
  // Wrapping the rebuilt body in PEM armour gives the fixture byte for byte. This proves the
  // export has the same Base64 text and the same line breaks.
  EXPECT_EQ("-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n", pem);

  // Import accepts PEM, Base64 with CR LF, Base64 with LF, and raw DER, and each gives back the
  // same DER.
  for (const std::string& form : {pem, base64, body, der}) {
    Certificate again = Certificate::Create();
    again.Import(form);
    EXPECT_EQ(again.Export(kEncodeBinary), der);
  }
  // Refused inputs: empty, plain text, DER one byte short, DER with a byte appended, and PEM with
  // a short body and no END line. A failed import leaves the object without a certificate, so
  // Thumbprint then raises E_UNEXPECTED.
  for (const std::string& bad : {std::string(), std::string("not a certificate"), der.substr(0, der.size() - 1),
                                 der + "\x05", std::string("-----BEGIN CERTIFICATE-----\nAAAA\n")}) {
    Certificate empty = Certificate::Create();
    EXPECT_EQ(RaisedCode([&] { empty.Import(bad); }), CRYPT_E_ASN1_BADTAG) << bad.size();
    EXPECT_EQ(RaisedCode([&] { empty.Thumbprint(); }), E_UNEXPECTED);
  }
  // A default-constructed Certificate, made without Create, is refused in the same way.
  EXPECT_EQ(RaisedCode([] { Certificate().Thumbprint(); }), E_UNEXPECTED);
  // Base64 that is cut short, stopped early or padded in the middle is no certificate.
  std::string flat = body;
  // Removes every LF, so the cases below work on the Base64 as one unbroken line.
  std::erase(flat, '\n');
  // Traced for one case: "AAAA" decodes to three zero bytes, so the DER gains trailing data, just
  // like der + "\x05" above. A string of whitespace alone is refused as well.
  for (const std::string& bad : {flat.substr(0, flat.size() - 1), flat.substr(0, 40) + "-" + flat.substr(40),
                                 flat.substr(0, 40) + "====" + flat.substr(40), flat + "AAAA", std::string(" \r\n")}) {
    SCOPED_TRACE(bad.size());
    Certificate broken = Certificate::Create();
    EXPECT_EQ(RaisedCode([&] { broken.Import(bad); }), CRYPT_E_ASN1_BADTAG);
  }
  // A certificate imported from DER has no key, so PrivateKey raises NTE_NO_KEY. An encoding other
  // than binary or Base64 is refused.
  EXPECT_EQ(RaisedCode([&] { cert.PrivateKey(); }), NTE_NO_KEY);
  EXPECT_EQ(RaisedCode([&] { cert.Export(2); }), E_INVALIDARG);
}

TEST_F(CertStoreTest, LoadsPkcs12FilesOfOpenssl) {
  struct Row {
    const char* password;  // as openssl gets it (UTF-8)
    const char* ours;      // as the system gives it (Windows-1252)
    bool legacy;
  } rows[] = {
      {"secret", "secret", false},
      {"secret", "secret", true},
      {"", "", false},
      {"p\xC3\xA4\xE2\x82\xAC", "p\xE4\x80", false},  // "pä€"
  };
  // openssl protects each file with the UTF-8 password, while Load is given the Windows-1252
  // spelling of the same text and must still open it. The empty password and the legacy file form
  // are covered too.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.ours) + (r.legacy ? " legacy" : ""));
    const std::string file = MakePfx("signer", r.password, "ca root", r.legacy);
    Certificate cert = Certificate::Create();
    cert.Load(file, r.ours);
    EXPECT_EQ(cert.Thumbprint(), Thumbprint("signer"));
    EXPECT_TRUE(cert.HasPrivateKey());
    const CertPrivateKey key = cert.PrivateKey();
    // The key of a loaded PKCS#12 file lives in a pfx:{...} container. A key in a store is named
    // by location, store and thumbprint instead.
    EXPECT_TRUE(key.ContainerName.starts_with("pfx:{")) << key.ContainerName;
    EXPECT_EQ(key.ProviderName, kCertProviderName);
    EXPECT_EQ(key.ProviderType, PROV_RSA_FULL);
    EXPECT_EQ(key.KeySpec, AT_KEYEXCHANGE);

    Certificate wrong = Certificate::Create();
    // Appending x makes the password wrong. Both the code and the text of the error are checked.
    EXPECT_EQ(RaisedCode([&] { wrong.Load(file, std::string(r.ours) + "x"); }), E_INVALID_PASSWORD);
    EXPECT_EQ(MessageOf([&] { wrong.Load(file, std::string(r.ours) + "x"); }),
              "The specified network password is not correct.");
    // The expression is false only if the object is assigned and its Thumbprint works. So after a
    // failed load the object is either unassigned or has no usable certificate.
    EXPECT_FALSE(wrong.Assigned() && RaisedCode([&] { wrong.Thumbprint(); }) == 0);
  }

  // Plain certificate files load too; missing files and other bytes do not.
  Certificate plain = Certificate::Create();
  // Root()/"Temp" is what the code sees as C:\Temp, so the copied file loads through its Windows
  // path.
  fs::copy_file(Fixture("ca.pem"), Root() / "Temp" / "ca.pem");
  plain.Load("C:\\Temp\\ca.pem", "");
  EXPECT_EQ(plain.Thumbprint(), Thumbprint("ca"));
  EXPECT_EQ(RaisedCode([&] { plain.Load("C:\\Temp\\missing.pfx", ""); }), E_FILE_NOT_FOUND);
  WriteFileBytes(Root() / "Temp" / "junk.pfx", "junk");
  EXPECT_EQ(RaisedCode([&] { plain.Load("C:\\Temp\\junk.pfx", ""); }), CRYPT_E_ASN1_BADTAG);
}

// ---- writing stores ----

TEST_F(CertStoreTest, AddPutsTheKeyBesideTheCertificateOwnerOnly) {
  // The key file is owner-only whatever the process's mask.
  const mode_t mask = umask(0);
  // Restores the previous umask when the test leaves scope, including an early return from a
  // failed ASSERT, so later tests keep their mask. With the mask at 0, the 0600 mode checked below
  // must have been set by the code itself.
  struct RestoreMask {
    mode_t mask;
    ~RestoreMask() { umask(mask); }
  } restore{mask};
  Certificate cert = Certificate::Create();
  cert.Load(MakePfx("signer", "pw", "ca"), "pw");
  CertStore store = CertStore::Create();
  store.Open(2, "MY", kStoreOpenReadWrite);
  // The certificate loaded with a key writes a .cer file and a .key file. The plain certificate
  // added next writes only a .cer file.
  store.Add(cert);
  Certificate plain = Certificate::Create();
  plain.Import(ReadFileBytes(Fixture("other.cer")));
  store.Add(plain);
  store.Close();

  const std::string thumb = Thumbprint("signer");
  const fs::path my = StoreFolder("CurrentUser", "MY");
  EXPECT_EQ(ReadFileBytes(my / (thumb + ".cer")), ReadFileBytes(Fixture("signer.cer")));
  EXPECT_EQ(ModeOf(my / (thumb + ".key")), 0600u);
  // The folders and certificates are everyone's to read, ours alone to write.
  for (const fs::path& folder : {Root() / "ProgramData", my.parent_path().parent_path(), my.parent_path(), my})
    EXPECT_EQ(ModeOf(folder), 0755u) << folder;
  EXPECT_EQ(ModeOf(my / (thumb + ".cer")), 0644u);
  EXPECT_EQ(ModeOf(my / (Thumbprint("other") + ".cer")), 0644u);
  EXPECT_FALSE(fs::exists(my / (Thumbprint("other") + ".key")));
  // Exactly three entries: two certificates and one key, and nothing else left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(my), fs::directory_iterator()), 3);
  // The key file is the fixture's key as unencrypted PKCS#8.
  const std::string ours = Sh("openssl pkey -inform DER -in " + ShellQuote((my / (thumb + ".key")).string()) + " -pubout");
  const std::string theirs = Sh("openssl pkey -in " + ShellQuote(Fixture("signer.key.pem")) + " -pubout");
  EXPECT_EQ(ours, theirs);

  const CertCollection certs = Open(2, "MY");
  ASSERT_EQ(certs.Count(), 2);
  // The find returns a new collection, and its only item is the stored signer.
  const Certificate stored = certs.Find(kFindSha1Hash, thumb).Item(1);
  EXPECT_TRUE(stored.HasPrivateKey());
  // Once stored, the key's container is named location\store\thumbprint rather than pfx:{...}.
  EXPECT_EQ(stored.PrivateKey().ContainerName, "CurrentUser\\MY\\" + thumb);

  // Adding again replaces the key whole; the certificate of a store carries its key into another.
  CertStore again = CertStore::Create();
  // A maximum-allowed open of the machine's MY store grants writing here, and the store's
  // certificate brings its key file with it.
  again.Open(1, "MY", kStoreOpenMaximumAllowed);
  again.Add(stored);
  EXPECT_EQ(ModeOf(StoreFolder("LocalMachine", "MY") / (thumb + ".key")), 0600u);
  EXPECT_EQ(ReadFileBytes(StoreFolder("LocalMachine", "MY") / (thumb + ".key")), ReadFileBytes(my / (thumb + ".key")));
}

TEST_F(CertStoreTest, OpenModes) {
  // Read-only: a missing store is empty and stays missing; nothing can be added.
  CertStore store = CertStore::Create();
  store.Open(1, "ROOT", kStoreOpenReadOnly);
  EXPECT_EQ(store.Certificates().Count(), 0);
  Certificate root = Certificate::Create();
  root.Import(ReadFileBytes(Fixture("root.cer")));
  // A read-only store refuses Add, and the refusal leaves the folder absent.
  EXPECT_EQ(RaisedCode([&] { store.Add(root); }), E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(StoreFolder("LocalMachine", "ROOT")));
  // Read-write creates it.
  store.Open(1, "ROOT", kStoreOpenReadWrite);
  store.Add(root);
  EXPECT_EQ(store.Certificates().Count(), 1);
  store.Close();
  // After Close, Certificates raises E_UNEXPECTED. A default-constructed CertStore cannot Open at
  // all.
  EXPECT_EQ(RaisedCode([&] { store.Certificates(); }), E_UNEXPECTED);
  EXPECT_EQ(RaisedCode([] { CertStore().Open(2, "MY", kStoreOpenReadOnly); }), E_UNEXPECTED);

  // A store that another account could fill is neither read nor written; one of ours that others
  // may write is made ours again.
  if (geteuid() == 0) {
    qvtest::GiveToOtherAccount(StoreFolder("LocalMachine", "ROOT"));
    for (int mode : {kStoreOpenReadOnly, kStoreOpenReadWrite, kStoreOpenMaximumAllowed})
      EXPECT_EQ(RaisedCode([&] { CertStore::Create().Open(1, "ROOT", mode); }), E_ACCESSDENIED) << mode;
    EXPECT_EQ(qvtest::OwnerOf(StoreFolder("LocalMachine", "ROOT")), qvtest::kOtherAccount);
  }
  fs::create_directories(StoreFolder("LocalMachine", "CA"));
  // fs::perms::all opens the folder to everyone. Even a read-only open brings it back to 0755.
  fs::permissions(StoreFolder("LocalMachine", "CA"), fs::perms::all);
  CertStore::Create().Open(1, "CA", kStoreOpenReadOnly);
  EXPECT_EQ(ModeOf(StoreFolder("LocalMachine", "CA")), 0755u);

  // A store folder that is a file cannot be opened at all.
  fs::create_directories(StoreFolder("CurrentUser", "ROOT").parent_path());
  // An empty regular file sits where the store folder belongs.
  WriteFileBytes(StoreFolder("CurrentUser", "ROOT"), "");
  for (int mode : {kStoreOpenReadOnly, kStoreOpenReadWrite, kStoreOpenMaximumAllowed})
    EXPECT_EQ(RaisedCode([&] { CertStore::Create().Open(2, "ROOT", mode); }), E_ACCESSDENIED) << mode;
}

// A caller who may not write the machine's store: read-write fails, read-only and maximum-allowed
// read it.
TEST_F(CertStoreTest, ReaderWhoMayNotWrite) {
  // AsNobody runs the lambda as another account and returns its result. Each non-zero value names
  // the step that went wrong: 1 if read-write wrongly succeeded, 5 if it failed with another code,
  // and 2 to 4 for the later checks.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another account";
  const std::string root = Install("LocalMachine", "ROOT", "root");
  // Read here: the other account may not reach the fixtures of a private checkout.
  const std::string caDer = ReadFileBytes(Fixture("ca.cer"));
  const int code = AsNobody([&] {
    const uint32_t raised = RaisedCode([] { CertStore::Create().Open(1, "ROOT", kStoreOpenReadWrite); });
    if (raised != E_ACCESSDENIED) return raised == 0 ? 1 : 5;
    CertStore store = CertStore::Create();
    store.Open(1, "ROOT", kStoreOpenMaximumAllowed);
    if (store.Certificates().Find(kFindSha1Hash, root).Count() != 1) return 2;
    Certificate cert = Certificate::Create();
    cert.Import(caDer);
    // Maximum-allowed gave this account read access only, so Add is denied.
    if (RaisedCode([&] { store.Add(cert); }) != E_ACCESSDENIED) return 3;
    store.Open(1, "ROOT", kStoreOpenReadOnly);
    if (store.Certificates().Count() != 1) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// ---- chains ----

TEST_F(CertStoreTest, ChainsFromTheStores) {
  // The signer is in MY with its key and the CA is in the CA store. The root starts out in no
  // store, and the leaf is MY's only item.
  const std::string signer = Install("CurrentUser", "MY", "signer", true);
  const std::string ca = Install("CurrentUser", "CA", "ca");
  const std::string root = Thumbprint("root");
  Certificate leaf = Open(2, "MY").Item(1);

  // Without the root the chain stops at the CA and is untrusted. With the root in either ROOT
  // store it is trusted. Placed in Other People, the root completes the chain but gives no trust.
  struct Row {
    const char* location;  // where the root is, if anywhere
    const char* store;
    bool trusted;
    std::vector<std::string> chain;
  } rows[] = {
      {"", "", false, {signer, ca}},
      {"LocalMachine", "ROOT", true, {signer, ca, root}},
      {"CurrentUser", "ROOT", true, {signer, ca, root}},
      {"CurrentUser", "Other People", false, {signer, ca, root}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.location) + " " + r.store);
    // Each row clears the machine stores and both user root stores, so a root installed for one
    // row cannot affect the next.
    fs::remove_all(Root() / "ProgramData" / "CertificateStores" / "LocalMachine");
    fs::remove_all(StoreFolder("CurrentUser", "ROOT"));
    fs::remove_all(StoreFolder("CurrentUser", "Other People"));
    if (*r.location) Install(r.location, r.store, "root");
    CertChain chain = CertChain::Create();
    EXPECT_EQ(chain.Build(leaf), r.trusted);
    const CertCollection certs = chain.Certificates();
    std::vector<std::string> got;
    for (int i = 1; i <= certs.Count(); ++i) got.push_back(certs.Item(i).Thumbprint());
    EXPECT_EQ(got, r.chain);
    // The leaf in the chain still has its private key, so it is the store's certificate.
    EXPECT_TRUE(certs.Item(1).HasPrivateKey());
  }
  // A root alone is its own chain.
  CertChain chain = CertChain::Create();
  Certificate rootCert = Certificate::Create();
  rootCert.Import(ReadFileBytes(Fixture("root.cer")));
  // The chain holds one certificate, the root itself.
  EXPECT_FALSE(chain.Build(rootCert));  // the root is now only in "Other People"
  EXPECT_EQ(chain.Certificates().Count(), 1);
}

TEST_F(CertStoreTest, ChainIssuersMustHaveSigned) {
  // A CA of the same name and key identifier but another key: it matches everything but the signature.
  const std::string skid = Sh("openssl x509 -noout -ext subjectKeyIdentifier -in " + ShellQuote(Fixture("ca.pem")));
  // openssl prints a header line and then the identifier as colon-separated hex. Skipping the
  // first line and keeping only hex digits turns AB:CD into ABCD, the form that -addext expects.
  std::string keyId;
  for (char c : skid.substr(skid.find('\n') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) keyId += c;
  const fs::path forged = Root() / "Temp" / "forged.cer";
  // The forged CA has the real CA's subject and key identifier, a fresh 2048-bit key, and the CA
  // and keyCertSign extensions. It goes into the user's CA store.
  Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -days 10 -subj '/O=QV Test/CN=QV Test CA'"
     " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
     " -addext subjectKeyIdentifier=" + keyId + " -outform DER -out " + ShellQuote(forged.string()) + " 2>/dev/null");
  Certificate forgedCert = Certificate::Create();
  forgedCert.Import(ReadFileBytes(forged));
  CertStore store = CertStore::Create();
  store.Open(2, "CA", kStoreOpenReadWrite);
  store.Add(forgedCert);

  Certificate leaf = Certificate::Create();
  leaf.Import(ReadFileBytes(Fixture("signer.cer")));
  CertChain chain = CertChain::Create();
  // The forged CA is not taken as the issuer, so the chain is the leaf alone and untrusted.
  EXPECT_FALSE(chain.Build(leaf));
  EXPECT_EQ(chain.Certificates().Count(), 1);

  const std::string ca = Install("CurrentUser", "CA", "ca");
  Install("LocalMachine", "ROOT", "root");
  EXPECT_TRUE(chain.Build(leaf));
  ASSERT_EQ(chain.Certificates().Count(), 3);
  // The forged CA and the real CA share the CA store, yet the middle link is the real CA.
  EXPECT_EQ(chain.Certificates().Item(2).Thumbprint(), ca);
}

TEST_F(CertStoreTest, ChainsTakeTheCertificatesOfItsPkcs12File) {
  Certificate cert = Certificate::Create();
  // The PKCS#12 file carries the CA and the root. The chain takes them from the file even though
  // no store holds them.
  cert.Load(MakePfx("signer", "pw", "root ca"), "pw");
  CertChain chain = CertChain::Create();
  EXPECT_FALSE(chain.Build(cert));  // no store trusts the root
  EXPECT_EQ(Names(chain.Certificates()), (std::vector<std::string>{"QV Test Signer", "QV Test CA", "QV Test Root"}));
  Install("CurrentUser", "ROOT", "root");
  // Building again with the same chain object becomes trusted once the root is in the user's ROOT
  // store.
  EXPECT_TRUE(chain.Build(cert));
}

// ---- the crypto provider ----

namespace {

struct Digest {
  uint32_t algId;
  const char* openssl;
  const char* extra;  // provider options openssl needs for it
};
const Digest kDigests[] = {{CALG_MD4, "md4", storetest::kLegacy}, {CALG_MD5, "md5", ""}, {CALG_SHA1, "sha1", ""}};

// Copies a raw byte buffer into a string so it can be compared with openssl's binary output.
std::string Bytes(const uint8_t* data, uint32_t length) { return std::string(reinterpret_cast<const char*>(data), length); }

}  // namespace

TEST_F(CertStoreTest, SignaturesComeLeastSignificantByteFirst) {
  const std::string thumb = Install("CurrentUser", "MY", "signer", true);
  const CertPrivateKey key = Open(2, "MY").Item(1).PrivateKey();
  const fs::path data = Root() / "Temp" / "data.bin";
  std::string content;
  // 5000 bytes of i*7, which wraps when narrowed to char. The data is hashed in two feeds and also
  // written for openssl to check.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);
  WriteFileBytes(data, content);
  Sh("openssl x509 -in " + ShellQuote(Fixture("signer.pem")) + " -pubkey -noout > " +
     ShellQuote((Root() / "Temp" / "pub.pem").string()));

  for (const Digest& d : kDigests) {
    SCOPED_TRACE(d.openssl);
    HCryptProv prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(prov, key.ContainerName.c_str(), key.ProviderName.c_str(), key.ProviderType, 0));
    HCryptHash hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, d.algId, 0, 0, hash));
    // In two pieces, as a caller may feed it.
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const uint8_t*>(content.data()), 1000, 0));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const uint8_t*>(content.data()) + 1000, 4000, 0));
    uint32_t length = 0;
    // A null buffer asks for the size: 256 bytes, which is a 2048-bit RSA signature.
    ASSERT_TRUE(CryptSignHashA(hash, key.KeySpec, nullptr, 0, nullptr, length));
    EXPECT_EQ(length, 256u);
    std::string small(10, '\0');
    uint32_t smallLength = 10;
    // A 10-byte buffer is too small. The call fails with ERROR_MORE_DATA and sets the length to
    // the 256 bytes needed.
    EXPECT_FALSE(CryptSignHashA(hash, key.KeySpec, nullptr, 0, reinterpret_cast<uint8_t*>(small.data()), smallLength));
    EXPECT_EQ(CryptLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(smallLength, 256u);
    std::string signature(length, '\0');
    ASSERT_TRUE(CryptSignHashA(hash, key.KeySpec, nullptr, 0, reinterpret_cast<uint8_t*>(signature.data()), length));
    // The size query and the too-small attempt left the hash usable, since the full signing after
    // them succeeds. The completed signature is what closes the hash to further data.
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const uint8_t*>("x"), 1, 0));
    EXPECT_EQ(CryptLastError(), NTE_BAD_HASH_STATE);
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));

    // Reversed, it verifies; as it came, it does not.
    std::string reversed(signature.rbegin(), signature.rend());
    const fs::path sig = Root() / "Temp" / "sig.bin";
    const fs::path pub = Root() / "Temp" / "pub.pem";
    WriteFileBytes(sig, reversed);
    EXPECT_TRUE(storetest::OpensslVerifies(d.openssl, pub, sig, data));
    WriteFileBytes(sig, signature);
    EXPECT_FALSE(storetest::OpensslVerifies(d.openssl, pub, sig, data));
    // PKCS#1 v1.5 is deterministic: it is openssl's own signature, where openssl encodes the digest right.
    if (d.algId != CALG_MD4) {
      // openssl dgst -sign prints the raw signature. MD4 is left out because of the condition
      // above.
      EXPECT_EQ(reversed, Sh(std::string("openssl dgst -") + d.openssl + " -sign " +
                             ShellQuote(Fixture("signer.key.pem")) + " " + ShellQuote(data.string())));
    }
  }
}

TEST_F(CertStoreTest, DigestsOfTheProvider) {
  Install("CurrentUser", "MY", "signer", true);
  const CertPrivateKey key = Open(2, "MY").Item(1).PrivateKey();
  const std::string content = "The quick brown fox";
  WriteFileBytes(Root() / "Temp" / "data.txt", content);
  // Each digest is checked twice: once with the stored key's container, and once with a verify
  // context that has no container.
  for (bool verifyOnly : {false, true}) {
    for (const Digest& d : kDigests) {
      SCOPED_TRACE(std::string(d.openssl) + (verifyOnly ? " verify context" : ""));
      HCryptProv prov = 0;
      // The keyed context is opened with a null provider name, and the default provider accepts
      // it.
      ASSERT_TRUE(verifyOnly ? CryptAcquireContextA(prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)
                             : CryptAcquireContextA(prov, key.ContainerName.c_str(), nullptr, PROV_RSA_FULL, 0));
      HCryptHash hash = 0;
      ASSERT_TRUE(CryptCreateHash(prov, d.algId, 0, 0, hash));
      ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const uint8_t*>(content.data()),
                                static_cast<uint32_t>(content.size()), 0));
      uint8_t word[4] = {};
      uint32_t length = 4;
      // HP_ALGID comes back as four bytes, least significant first. Example: bytes 01 02 00 00
      // give 0x0201.
      ASSERT_TRUE(CryptGetHashParam(hash, HP_ALGID, word, length, 0));
      EXPECT_EQ(word[0] | word[1] << 8 | word[2] << 16 | word[3] << 24, static_cast<int>(d.algId));
      // word and length (still 4) are reused for HP_HASHSIZE. Only word[0] is read, which holds
      // the 16 or 20 bytes these digests have.
      ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, word, length, 0));
      const uint32_t size = word[0];
      length = 0;
      // A null buffer with length 0 asks for the digest's size, which must equal HP_HASHSIZE.
      ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, length, 0));
      EXPECT_EQ(length, size);
      uint8_t value[64] = {};
      length = sizeof value;
      ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, length, 0));
      // openssl dgst -binary prints the raw digest, the same bytes that HP_HASHVAL returns.
      const std::string theirs = Sh(std::string("openssl dgst -") + d.openssl + d.extra + " -binary " +
                                    ShellQuote((Root() / "Temp" / "data.txt").string()));
      EXPECT_EQ(Bytes(value, length), theirs);
      // A verify context has no key to sign with.
      uint32_t sigLength = 0;
      // Only a size query. It succeeds in the keyed context and fails in the verify context.
      EXPECT_EQ(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, sigLength), !verifyOnly);
      if (verifyOnly) {
        EXPECT_EQ(CryptLastError(), NTE_NO_KEY);
      }
      EXPECT_TRUE(CryptDestroyHash(hash));
      EXPECT_TRUE(CryptReleaseContext(prov, 0));
    }
  }
}

TEST_F(CertStoreTest, ProviderRefusals) {
  const std::string thumb = Install("CurrentUser", "MY", "signer", true);
  const std::string container = "CurrentUser\\MY\\" + thumb;
  HCryptProv prov = 0;
  struct Row {
    std::string container;
    const char* provider;
    uint32_t type;
    uint32_t flags;
    uint32_t error;
  } rows[] = {
      {container, "Another Provider", PROV_RSA_FULL, 0, NTE_KEYSET_NOT_DEF},
      {container, nullptr, 24, 0, NTE_PROV_TYPE_NOT_DEF},
      {container, nullptr, PROV_RSA_FULL, 8, NTE_BAD_FLAGS},
      {container, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_BAD_FLAGS},
      {"", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"CurrentUser\\MY\\" + Thumbprint("ca"), nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"CurrentUser\\my\\" + thumb, nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"CurrentUser\\MY\\..\\MY\\" + thumb, nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"CurrentUser\\MY\\" + thumb + "\\..", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"Elsewhere\\MY\\" + thumb, nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"pfx:{00000000-0000-0000-0000-000000000000}", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
  };
  // Each refused open leaves the handle at 0. A store name in the wrong case is refused here, even
  // though folder names matched in any case. Dot segments, an unknown location and an unknown pfx
  // container are refused too.
  for (const Row& r : rows) {
    EXPECT_FALSE(CryptAcquireContextA(prov, r.container.c_str(), r.provider, r.type, r.flags)) << r.container;
    EXPECT_EQ(CryptLastError(), r.error) << r.container;
    EXPECT_EQ(prov, 0u);
  }

  // A key file that does not belong to the certificate of its name opens no context.
  const fs::path keyFile = StoreFolder("CurrentUser", "MY") / (thumb + ".key");
  // A key file holding another certificate's key is refused, and so are garbage bytes. Afterwards
  // the right key is put back for the checks that follow.
  fs::copy_file(Fixture("second.p8"), keyFile, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(CryptAcquireContextA(prov, container.c_str(), nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(CryptLastError(), NTE_BAD_KEYSET);
  WriteFileBytes(keyFile, "garbage");
  EXPECT_FALSE(CryptAcquireContextA(prov, container.c_str(), nullptr, PROV_RSA_FULL, 0));
  fs::copy_file(Fixture("signer.p8"), keyFile, fs::copy_options::overwrite_existing);

  ASSERT_TRUE(CryptAcquireContextA(prov, container.c_str(), kCertProviderName, PROV_RSA_FULL, 0));
  HCryptHash hash = 0;
  EXPECT_FALSE(CryptCreateHash(prov, 0x800C, 0, 0, hash));  // SHA-256: not this provider's
  EXPECT_EQ(CryptLastError(), NTE_BAD_ALGID);
  EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA1, 0, 1, hash));
  EXPECT_EQ(CryptLastError(), NTE_BAD_FLAGS);
  // prov + 1 is not a handle this provider gave out.
  EXPECT_FALSE(CryptCreateHash(prov + 1, CALG_SHA1, 0, 0, hash));
  EXPECT_EQ(CryptLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, hash));
  uint32_t length = 0;
  EXPECT_FALSE(CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, nullptr, length));  // the key is an exchange key
  EXPECT_EQ(CryptLastError(), NTE_NO_KEY);
  // An unsupported hash parameter is refused with NTE_BAD_TYPE.
  EXPECT_FALSE(CryptGetHashParam(hash, 3, nullptr, length, 0));
  EXPECT_EQ(CryptLastError(), NTE_BAD_TYPE);
  EXPECT_TRUE(CryptDestroyHash(hash));
  // A destroyed hash is no longer a valid handle, so destroying it again or hashing into it fails.
  // The context can be released only once.
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_EQ(CryptLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CryptHashData(hash, nullptr, 0, 0));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  EXPECT_FALSE(CryptReleaseContext(prov, 0));
}

TEST_F(CertStoreTest, KeysOfPkcs12FilesLiveWithTheirObject) {
  Certificate cert = Certificate::Create();
  cert.Load(MakePfx("signer", "pw"), "pw");
  const std::string container = cert.PrivateKey().ContainerName;
  HCryptProv prov = 0;
  // The context is opened while the certificate still holds its pfx:{...} container.
  ASSERT_TRUE(CryptAcquireContextA(prov, container.c_str(), nullptr, PROV_RSA_FULL, 0));
  // A context keeps the key it opened; a released certificate takes its container with it.
  cert.Release();
  HCryptHash hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, hash));
  uint32_t length = 0;
  // The size query still succeeds after Release, so the open context kept its key.
  EXPECT_TRUE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, length));
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  // A new open of the released certificate's container fails with NTE_BAD_KEYSET.
  EXPECT_FALSE(CryptAcquireContextA(prov, container.c_str(), nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(CryptLastError(), NTE_BAD_KEYSET);
}
