// Oracles of the ASN.1 tests: reference DER from the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1Notation.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/QvTest.h"

namespace qvtest {

using cryptotest::BytesOfHexText;
using cryptotest::HexOfBytes;

// The DER hex that `openssl asn1parse -genstr` makes of Genstr; '' when openssl refuses it.
inline std::string OpensslGenstr(const std::string& Genstr) {
  TempDir dir;
  const auto out = dir.path() / "out.der";
  const CommandResult r = RunShell("openssl asn1parse -genstr " + ShellQuote(Genstr) + " -noout -out " +
                                   ShellQuote(out.string()) + " 2>/dev/null");
  if (r.exitCode != 0) return {};
  return HexOfBytes(ReadFileBytes(out));
}

// The same for a configuration text of `-genconf` whose root is the section "asn1".
inline std::string OpensslGenconf(const std::string& Config) {
  TempDir dir;
  const auto conf = dir.path() / "gen.cnf";
  const auto out = dir.path() / "out.der";
  WriteFileBytes(conf, Config);
  const CommandResult r = RunShell("openssl asn1parse -genconf " + ShellQuote(conf.string()) + " -noout -out " +
                                   ShellQuote(out.string()) + " 2>/dev/null");
  if (r.exitCode != 0) return {};
  return HexOfBytes(ReadFileBytes(out));
}

// Fixes the time-zone bias (minutes, UTC = local + bias) for the test's lifetime.
class ScopedBias {
public:
  explicit ScopedBias(int Minutes) {
    qv::platform::FixTimeZoneBias(Minutes);
    qv::ReloadTzBias();
  }
  ~ScopedBias() {
    qv::platform::FixTimeZoneBias(std::nullopt);
    qv::ReloadTzBias();
  }
  ScopedBias(const ScopedBias&) = delete;
  ScopedBias& operator=(const ScopedBias&) = delete;
};

// The certificates of the machine's CA bundle (Debian's ca-certificates) as DER hex, decoded by python.
inline std::vector<std::string> BundleCertificates() {
  const CommandResult r = RunShell(
      "python3 -c \"import base64,re\n"
      "data=open('/etc/ssl/certs/ca-certificates.crt').read()\n"
      "for m in re.finditer(r'-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----',data,re.S):\n"
      "  print(base64.b64decode(''.join(m.group(1).split())).hex().upper())\"");
  std::vector<std::string> out;
  size_t from = 0;
  while (r.exitCode == 0 && from < r.output.size()) {
    size_t end = r.output.find('\n', from);
    if (end == std::string::npos) end = r.output.size();
    if (end > from) out.push_back(r.output.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

// A temporary folder where openssl commands run and their output files are read back as hex.
class OpensslDir {
public:
  CommandResult Run(const std::string& Command) const {
    return RunShell("cd " + ShellQuote(dir_.str()) + " && " + Command);
  }
  std::string Hex(const std::string& Name) const { return HexOfBytes(ReadFileBytes(dir_.path() / Name)); }
  void Write(const std::string& Name, const std::string& Bytes) const { WriteFileBytes(dir_.path() / Name, Bytes); }
  const std::filesystem::path& path() const { return dir_.path(); }

private:
  TempDir dir_;
};

// A CRL in DER of Entries revoked certificates (varied serials, reasons and invalidity dates), signed
// by the key k.pem and certificate c.pem of Dir.
inline bool MakeCrl(const OpensslDir& Dir, int Entries, const std::string& Name) {
  Dir.Write("ca.cnf",
            "[ca]\ndefault_ca=myca\n[myca]\ndatabase=index.txt\ncrlnumber=crlnumber\ndefault_md=sha256\n"
            "default_crl_days=30\ncrl_extensions=ext\n[ext]\nauthorityKeyIdentifier=keyid\n");
  Dir.Write("crlnumber", "0100\n");
  std::string index;
  const char* reasons[] = {"", ",keyCompromise", ",keyTime,20240101120000Z", ",superseded"};
  for (int i = 0; i < Entries; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "R\t491231235959Z\t2401%02d%02d%02d%02dZ%s\t%s%08X\tunknown\t/CN=x\n", i % 28 + 1,
                  i % 24, i % 60, (i / 60) % 60, reasons[i % 4], i % 2 ? "7FEEDDCCBBAA99887766554433221100" : "",
                  0x10000000 + i);
    index += line;
  }
  Dir.Write("index.txt", index);
  return Dir.Run(
                "openssl ca -gencrl -config ca.cnf -keyfile k.pem -cert c.pem -out crl.pem 2>/dev/null && "
                "openssl crl -in crl.pem -outform DER -out " +
                ShellQuote(Name))
             .exitCode == 0;
}

// A tree in the templates' notation; the notation must be well formed.
inline std::unique_ptr<qv::TXmlDoc> Tree(std::string_view Notation) {
  auto root = std::make_unique<qv::TXmlDoc>();
  if (!qv::Asn1ReadNotation(Notation, *root)) throw std::invalid_argument("bad tree notation");
  return root;
}

// The tree in the same notation, attributes in their order.
inline std::string Describe(const qv::TXmlDoc& Node) {
  std::string out = Node.Name();
  if (Node.PropertyCount() > 0) {
    out += '(';
    for (int i = 0; i < Node.PropertyCount(); ++i) {
      const qv::TXmlDoc& attr = *const_cast<qv::TXmlDoc&>(Node).Properties()[i];
      if (i) out += ',';
      out += attr.Name() + '=' + attr.Value();
    }
    out += ')';
  }
  if (Node.NodeCount() > 0) {
    out += '[';
    for (int i = 0; i < Node.NodeCount(); ++i) {
      if (i) out += ',';
      out += Describe(*Node.Nodes()[i]);
    }
    out += ']';
  }
  if (!Node.Value().empty()) out += '{' + Node.Value() + '}';
  return out;
}

}  // namespace qvtest
