#include "crypto/UnitX509.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitListUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Templates.h"
#include "crypto/UnitAsn1Text.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitX509Read.h"
#include "platform/PlatformHex.h"

namespace qv {

using namespace x509read;

namespace {

// ---- PKCS#1 v1.5 -----------------------------------------------------------------------------

std::string Tlv(std::string_view Identifier, std::string_view ContentHex) {
  std::string out(Identifier);
  out += Asn1EncodeLength(ContentHex.size() / 2);
  out += ContentHex;
  return out;
}

// The standard asks for 8 bytes of padding; this format has always accepted 5.
constexpr size_t kMinPaddingDigits = 10;

// ---- Signed objects --------------------------------------------------------------------------

// Digests a signature over which may have been forged by collision: a certificate or CRL signed over
// one of them is refused. SHA-1 stays, as stored files rely on it.
constexpr bool IsBrokenDigest(int HashType) { return HashType == kMd5 || HashType == kMd2 || HashType == kMd4; }

// A dotted OID as the DER of an identifier may hold it: two arcs at least, decimal digits without
// leading zeros, the first arc 0 to 2, the second below 40 under 0 and 1.
bool IsStrictOid(std::string_view Dotted) {
  size_t arcs = 0, first = 0, second = 0;
  std::string_view rest = Dotted;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view arc = rest.substr(0, dot);
    if (arc.empty() || (arc.size() > 1 && arc[0] == '0')) return false;
    for (char c : arc)
      if (c < '0' || c > '9') return false;
    if (arcs == 0) first = arc.size() == 1 ? size_t(arc[0] - '0') : 99;
    if (arcs == 1) second = arc.size() <= 2 ? std::stoul(std::string(arc)) : 99;
    ++arcs;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return arcs >= 2 && first <= 2 && (first == 2 || second < 40);
}

// ---- Report readers --------------------------------------------------------------------------

struct TNamedOid {
  std::string_view Oid;
  std::string_view Name;
};

constexpr TNamedOid kNameAttributes[] = {
    {"2.5.4.3", "CN"},          {"2.5.4.6", "C"},  {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},          {"2.5.4.10", "O"}, {"2.5.4.11", "OU"},
    {"2.5.4.13", "Description"}, {"1.2.840.113549.1.9.1", "E"}, {"2.5.4.5", "SerialNumber"},
};

constexpr TNamedOid kOtherNames[] = {
    {"2.16.76.1.3.1", "ICPBrasilOtherNameTitular"},
    {"2.16.76.1.3.2", "ICPBrasilOtherNameResponsavel"},
    {"2.16.76.1.3.3", "ICPBrasilOtherNameCNPJ"},
    {"2.16.76.1.3.4", "ICPBrasilOtherNameDadosResponsavel"},
    {"2.16.76.1.3.5", "ICPBrasilOtherNameDadosTituloEleitor"},
    {"2.16.76.1.3.6", "ICPBrasilOtherNameCeiPF"},
    {"2.16.76.1.3.7", "ICPBrasilOtherNameCeiPJ"},
};

constexpr TNamedOid kPurposes[] = {
    {"1.3.6.1.5.5.7.3.1", "ServerAuthentication"}, {"1.3.6.1.5.5.7.3.2", "ClientAuthentication"},
    {"1.3.6.1.5.5.7.3.3", "CodeSigning"},          {"1.3.6.1.5.5.7.3.4", "EmailProtection"},
    {"1.3.6.1.5.5.7.3.8", "TimeStamping"},         {"1.3.6.1.5.5.7.3.9", "OCSPSigning"},
    {"1.3.6.1.4.1.311.10.3.4", "MSEFS"},
};

template <size_t N>
std::string_view NameOfOid(const TNamedOid (&Table)[N], std::string_view Oid) {
  for (const TNamedOid& row : Table)
    if (row.Oid == Oid) return row.Name;
  return {};
}

void AddText(TXmlDoc& Parent, std::string_view Name, std::string_view Text) { Parent.New(Name)->SetValue(Text); }

// A member of the extension value that becomes a content element: renamed, its "Value" moved to
// its text; its other attributes stay.
TXmlDoc* Adopt(TXmlDoc& Content, const TXmlDoc& Member, std::string_view Name, std::string_view Text) {
  TXmlDoc* e = Content.NewFromClone(&Member);
  e->SetName(Name);
  e->DeleteProperty("Value");
  e->SetValue(Text);
  return e;
}

bool IsEntity(const TXmlDoc& E, std::string_view Tag) { return E.Name() == "ENTITY" && Attr(E, "Tag") == Tag; }

// A primitive member of the extension value; a constructed one of the same tag is no value.
TXmlDoc* AdoptValue(TXmlDoc& Content, const TXmlDoc& Member, std::string_view Name) {
  TXmlDoc* e = Adopt(Content, Member, Name, Attr(Member, "Value"));
  e->DeleteNodes();
  return e;
}

using TContentReader = void (*)(const TXmlDoc& Value, std::string_view ValueHex, TXmlDoc& Content);

void ReadKeyUsage(const TXmlDoc&, std::string_view ValueHex, TXmlDoc& Content) {
  static const std::array<std::string_view, kKeyUsageBitCount> names = [] {
    std::array<std::string_view, kKeyUsageBitCount> n;
    for (int i = 0; i < kKeyUsageBitCount; ++i) n[size_t(i)] = KeyUsageNames[i];
    return n;
  }();
  Asn1BitsToNames(ValueHex, Content, names);
}

void ReadExtendedKeyUsage(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  for (const TXmlDoc* purpose : Value.Nodes()) {
    const std::string_view oid = Attr(*purpose, "Value");
    const std::string_view name = NameOfOid(kPurposes, oid);
    if (name.empty())
      Adopt(Content, *purpose, "Unknown", oid);
    else
      Adopt(Content, *purpose, name, {});
  }
}

void ReadBasicConstraints(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  bool ca = false, pathLength = false;
  for (const TXmlDoc* field : Value.Nodes()) {
    if (field->Name() == "BOOLEAN") {
      AdoptValue(Content, *field, "CA");
      ca = true;
    } else if (field->Name() == "INTEGER") {
      AdoptValue(Content, *field, "PathLength");
      pathLength = true;
    }
  }
  if (!ca) Content.Insert(0, "CA");
  if (!pathLength) Content.New("PathLength");
}

void ReadSubjectKeyIdentifier(const TXmlDoc& Value, std::string_view ValueHex, TXmlDoc& Content) {
  AddText(Content, "KeyIdentifier", Value.Name() == "OCTETSTRING" ? Attr(Value, "Value") : ValueHex);
}

void ReadAuthorityKeyIdentifier(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  for (const TXmlDoc* field : Value.Nodes()) {
    if (field->Name() == "CONTEXT" || IsEntity(*field, "128")) {
      AdoptValue(Content, *field, "KeyIdentifier")->DeleteProperty("Tag");
    } else if (field->Name() == "162" || IsEntity(*field, "130")) {
      AdoptValue(Content, *field, "SerialNumber")->DeleteProperty("Tag");
    } else if (field->Name() == "161") {
      X509NameToReport(Member(Member(*field, 0), 0), *Content.New("Issuer"));
    }
  }
}

void ReadGeneralNames(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  for (const TXmlDoc* name : Value.Nodes()) X509GeneralNameToReport(*name, Content);
}

void ReadPolicies(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  for (const TXmlDoc* policy : Value.Nodes()) {
    TXmlDoc* entry = Content.New("Policy");
    int id = 0;
    if (Asn1MatchTemplates(*policy, {kTemplatePolicyWithCps, kTemplatePolicyWithCpsAndNotice}, id)) {
      const TXmlDoc& qualifiers = Member(*policy, 1);
      AddText(*entry, "ID", Attr(Member(*policy, 0), "Value"));
      AddText(*entry, "URL", StringOf(Member(Member(qualifiers, 0), 1)));
      if (id == kTemplatePolicyWithCpsAndNotice) AddText(*entry, "UserNotice", StringOf(Member(Member(Member(qualifiers, 1), 1), 0)));
    } else {
      std::string der;
      Asn1TreeToDer(*policy, der);
      AddText(*entry, "Content", der);
    }
  }
}

void ReadDistributionPoints(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  for (const TXmlDoc* point : Value.Nodes()) {
    if (Asn1MatchesAny(*point, {kTemplateDistributionPointUri}))
      AddText(Content, "URL", StringOf(Member(Member(Member(*point, 0), 0), 0)));
    else
      AddText(Content, "Other", point->XML());
  }
}

void ReadAuthorityInfo(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  for (const TXmlDoc* access : Value.Nodes()) {
    if (!Asn1MatchesAny(*access, {kTemplateAccessDescriptionUri})) {
      Content.New("Other")->NewFromClone(access);
      continue;
    }
    const std::string_view method = Attr(Member(*access, 0), "Value");
    const std::string uri = StringOf(Member(*access, 1));
    if (method == "1.3.6.1.5.5.7.48.1") {
      AddText(Content, "OCSPURL", uri);
    } else if (method == "1.3.6.1.5.5.7.48.2") {
      AddText(Content, "IssuersURL", uri);
    } else {
      TXmlDoc* info = Content.New("Info");
      AddText(*info, "ID", method);
      AddText(*info, "URL", uri);
    }
  }
}

// A BMPString is big-endian UTF-16; the 8-bit conversion reads little-endian units.
void ReadTemplateName(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  if (!IsEntity(Value, "30")) {
    Content.SetValue(StringOf(Value));
    return;
  }
  std::string units(Attr(Value, "Value"));
  for (size_t i = 0; i + 4 <= units.size(); i += 4) {
    std::swap(units[i], units[i + 2]);
    std::swap(units[i + 1], units[i + 3]);
  }
  Content.SetValue(Utf16HexToText(units));
}

void ReadIntegerText(const TXmlDoc& Value, std::string_view, TXmlDoc& Content) {
  Content.SetValue(Attr(Value, "Value"));
}

struct TExtensionForm {
  std::string_view Oid;
  std::string_view Name;
  TContentReader Read;
};

constexpr TExtensionForm kCertificateExtensions[] = {
    {"2.5.29.15", "KeyUsage", ReadKeyUsage},
    {"2.5.29.37", "ExtendedKeyUsage", ReadExtendedKeyUsage},
    {"2.5.29.19", "BasicConstraintsV3", ReadBasicConstraints},
    {"2.5.29.14", "SubjectKeyIdentifier", ReadSubjectKeyIdentifier},
    {"2.5.29.35", "AuthorityKeyIdentifierV2", ReadAuthorityKeyIdentifier},
    {"2.5.29.17", "SubjectAlternativeNameV2", ReadGeneralNames},
    {"2.5.29.18", "IssuerAlternativeNameV2", ReadGeneralNames},
    {"2.5.29.32", "CertificatePoliciesV2", ReadPolicies},
    {"2.5.29.31", "CRLDistributionPointsV2", ReadDistributionPoints},
    {"1.3.6.1.5.5.7.1.1", "CertificateAuthorityInfo", ReadAuthorityInfo},
    {"1.3.6.1.4.1.311.20.2", "MSCertificateTemplateName", ReadTemplateName},
    {"1.3.6.1.4.1.311.21.1", "MSCAVersion", ReadIntegerText},
};

constexpr TExtensionForm kCrlExtensions[] = {
    {"2.5.29.20", "CRLNumber", ReadIntegerText},
    {"2.5.29.35", "AuthorityKeyIdentifierV2", ReadAuthorityKeyIdentifier},
};

// Only: when not empty, only the extensions of that form name are read (and no "Info" is written).
template <size_t N>
bool ExtensionsToReport(const TExtensionForm (&Forms)[N], const TXmlDoc& Wrapper, TXmlDoc& Target,
                        std::string_view Only = {}) {
  const TXmlDoc* list = Wrapper.FindNode("SEQUENCE");
  if (!list) return true;
  TXmlDoc scratch;
  for (const TXmlDoc* extension : list->Nodes()) {
    const TXmlDoc* id = extension->FindNode("OID");
    if (!id) continue;
    const std::string_view oid = Attr(*id, "Value");
    if (!Only.empty()) {
      const TExtensionForm* form = nullptr;
      for (const TExtensionForm& f : Forms)
        if (f.Oid == oid) form = &f;
      if (!form || form->Name != Only) continue;
    }
    const TXmlDoc* critical = extension->FindNode("BOOLEAN");
    const std::string_view critText = critical && AttrBool(*critical, "Value") ? "1" : "0";
    const std::string_view valueHex = Attr(Named(*extension, "OCTETSTRING"), "Value");

    const TExtensionForm* form = nullptr;
    for (const TExtensionForm& f : Forms)
      if (f.Oid == oid) form = &f;
    if (!form) {
      TXmlDoc* info = Target.New("Info");
      AddText(*info, "ID", oid);
      AddText(*info, "Critical", critText);
      AddText(*info, "Content", valueHex);
      continue;
    }
    scratch.Clear();
    Asn1DerToTree(scratch, valueHex);
    TXmlDoc* element = Target.New(form->Name);
    AddText(*element, "Critical", critText);
    form->Read(scratch, valueHex, *element->New("Content"));
  }
  return true;
}

void CollectUrls(const TXmlDoc& Extension, std::string_view Member, std::string_view Kind, TXmlDoc& Resources) {
  const TXmlDoc* content = Extension.FindNode("Content");
  if (!content) return;
  auto add = [&](const TXmlDoc& url) {
    for (const TXmlDoc* held : Resources.Nodes())
      if (EqualText(Attr(*held, "URL"), url.Value())) return;
    Resources.New(Kind)->SetPropValue("URL", url.Value());
  };
  for (const TXmlDoc* item : content->Nodes()) {
    if (Kind == "Policy") {
      if (item->Name() != "Policy") continue;
      for (const TXmlDoc* field : item->Nodes())
        if (field->Name() == Member) add(*field);
    } else if (item->Name() == Member) {
      add(*item);
    }
  }
}

// ---- Extension rules and name constraints ----------------------------------------------------

constexpr std::string_view kNameConstraintsOid = "2.5.29.30";
constexpr std::string_view kSubjectAltNameOid = "2.5.29.17";
constexpr std::string_view kEmailAttributeOid = "1.2.840.113549.1.9.1";

// The Extension elements of a certificate; none without extensions.
const TXmlDoc* ExtensionList(const TXmlDoc& Certificate) {
  const TXmlDoc* wrapper = Member(Certificate, kSignedBody).FindNode("163");
  return wrapper ? wrapper->FindNode("SEQUENCE") : nullptr;
}

std::string_view ExtensionOid(const TXmlDoc& Extension) {
  const TXmlDoc* id = Extension.FindNode("OID");
  return id ? Attr(*id, "Value") : std::string_view();
}

// The value trees of the certificate's extensions of that OID, in order.
std::vector<std::unique_ptr<TXmlDoc>> ExtensionValues(const TXmlDoc& Certificate, std::string_view Oid) {
  std::vector<std::unique_ptr<TXmlDoc>> out;
  if (const TXmlDoc* list = ExtensionList(Certificate))
    for (const TXmlDoc* extension : list->Nodes())
      if (ExtensionOid(*extension) == Oid) {
        out.push_back(std::make_unique<TXmlDoc>());
        Asn1DerToTree(*out.back(), Attr(Named(*extension, "OCTETSTRING"), "Value"));
      }
  return out;
}

bool EqualIgnoringAsciiCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    const auto a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if (a != b && !(a < 128 && b < 128 && std::tolower(a) == std::tolower(b))) return false;
  }
  return true;
}

bool EndsWithIgnoringAsciiCase(std::string_view Text, std::string_view Tail) {
  return Text.size() >= Tail.size() && EqualIgnoringAsciiCase(Text.substr(Text.size() - Tail.size()), Tail);
}

void AppendUtf8(std::string& Out, uint32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | ((C >> 18) & 0x07));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// A directory string as RFC 5280 7.1 compares it: as UTF-8, ASCII letters in lower case, blanks at
// either end dropped and each inner run of blanks one space. BMPString is UTF-16 and UniversalString
// UTF-32 (both big-endian); TeletexString is read as Latin-1, as the common verifiers read it. A
// value of no string type compares as its form and value unchanged.
std::string CanonicalValue(const TXmlDoc& Value) {
  const std::string& kind = Value.Name();
  const std::string_view tag = Attr(Value, "Tag");
  std::string text;
  if (kind == "UTF8STRING" || kind == "PRINTABLESTRING" || kind == "NUMERICSTRING" || kind == "IA5STRING") {
    text = StringOf(Value);
  } else if (kind == "ENTITY" && (tag == "20" || tag == "26" || tag == "30" || tag == "28")) {
    std::string bytes;
    hex::Decode(Attr(Value, "Value"), bytes);
    const size_t width = tag == "30" ? 2 : tag == "28" ? 4 : 1;
    if (bytes.size() % width != 0) return "\1" + Value.XML();
    for (size_t i = 0; i < bytes.size(); i += width) {
      uint32_t c = 0;
      for (size_t k = 0; k < width; ++k) c = (c << 8) | static_cast<uint8_t>(bytes[i + k]);
      // A surrogate pair of UTF-16 is one character.
      if (width == 2 && c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
        const uint32_t low = (uint32_t(uint8_t(bytes[i + 2])) << 8) | uint8_t(bytes[i + 3]);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      AppendUtf8(text, c);
    }
  } else {
    return "\1" + Value.XML();
  }
  std::string out(1, '\0');
  bool blank = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      blank = true;
      continue;
    }
    if (blank && out.size() > 1) out += ' ';
    blank = false;
    out += static_cast<char>(c < 128 ? std::tolower(c) : c);
  }
  return out;
}

// Two relative distinguished names (SETs of type and value) with the same types and values.
bool RdnsEqual(const TXmlDoc& A, const TXmlDoc& B) {
  if (A.NodeCount() != B.NodeCount()) return false;
  for (size_t i = 0; i < size_t(A.NodeCount()); ++i) {
    const TXmlDoc& a = Member(A, i);
    const TXmlDoc& b = Member(B, i);
    if (Member(a, 0).Name() != "OID" || Member(a, 0).XML() != Member(b, 0).XML() ||
        CanonicalValue(Member(a, 1)) != CanonicalValue(Member(b, 1)))
      return false;
  }
  return true;
}

enum class TNameForm { Other, Email, Dns, Directory, Uri, Ip };

struct TGeneralName {
  TNameForm Form = TNameForm::Other;
  std::string Kind;                    // of another form: its element name and tag
  std::string Text;                    // e-mail, DNS, URI: the text; IP: the address bytes
  const TXmlDoc* Directory = nullptr;  // a directory name: the Name
};

TGeneralName GeneralNameOf(const TXmlDoc& Element) {
  TGeneralName name;
  const std::string_view tag = Attr(Element, "Tag");
  if (Element.Name() == "164") {
    name.Form = TNameForm::Directory;
    name.Directory = &Member(Element, 0);
  } else if (Element.Name() == "ENTITY" && (tag == "129" || tag == "130" || tag == "134" || tag == "135")) {
    name.Form = tag == "129" ? TNameForm::Email : tag == "130" ? TNameForm::Dns : tag == "134" ? TNameForm::Uri : TNameForm::Ip;
    hex::Decode(Attr(Element, "Value"), name.Text);
  } else {
    name.Kind = Element.Name() + ":" + std::string(tag);
  }
  return name;
}

enum class TMatch { Yes, No, Unusable };

TMatch Within(bool Inside) { return Inside ? TMatch::Yes : TMatch::No; }

// A host against a constraint: ".domain" takes every host below the domain, any other base that
// host itself.
TMatch HostMatch(std::string_view Base, std::string_view Host) {
  if (!Base.empty() && Base[0] == '.') return Within(Host.size() > Base.size() && EndsWithIgnoringAsciiCase(Host, Base));
  return Within(EqualIgnoringAsciiCase(Base, Host));
}

// RFC 5280 4.2.1.10: a mailbox, the mailboxes of a host, or of the hosts below a domain.
TMatch EmailMatch(std::string_view Base, std::string_view Email) {
  const size_t at = Email.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == Email.size()) return TMatch::Unusable;
  const size_t baseAt = Base.rfind('@');
  if (baseAt == std::string_view::npos) return HostMatch(Base, Email.substr(at + 1));
  // The local part compares exactly, the host ignoring case.
  return Within(Base.substr(0, baseAt) == Email.substr(0, at) &&
                EqualIgnoringAsciiCase(Base.substr(baseAt + 1), Email.substr(at + 1)));
}

// A DNS name and the names below it; the empty base takes every name.
TMatch DnsMatch(std::string_view Base, std::string_view Dns) {
  if (Base.empty()) return TMatch::Yes;
  if (!EndsWithIgnoringAsciiCase(Dns, Base)) return TMatch::No;
  return Within(Dns.size() == Base.size() || Base[0] == '.' || Dns[Dns.size() - Base.size() - 1] == '.');
}

// The host of a URI ("scheme://host[:port][/...]") against a host constraint.
TMatch UriMatch(std::string_view Base, std::string_view Uri) {
  const size_t scheme = Uri.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return TMatch::Unusable;
  std::string_view host = Uri.substr(scheme + 3);
  if (const size_t user = host.substr(0, host.find_first_of("/?#")).rfind('@'); user != std::string_view::npos)
    host.remove_prefix(user + 1);
  host = host.substr(0, host.find_first_of(":/?#"));
  if (host.empty()) return TMatch::Unusable;
  return HostMatch(Base, host);
}

// An address and mask (4 + 4 or 16 + 16 bytes) against an address of the same family.
TMatch IpMatch(std::string_view Base, std::string_view Ip) {
  if ((Base.size() != 8 && Base.size() != 32) || (Ip.size() != 4 && Ip.size() != 16)) return TMatch::Unusable;
  if (Base.size() != 2 * Ip.size()) return TMatch::No;
  for (size_t i = 0; i < Ip.size(); ++i) {
    const auto mask = static_cast<uint8_t>(Base[Ip.size() + i]);
    if ((static_cast<uint8_t>(Ip[i]) & mask) != (static_cast<uint8_t>(Base[i]) & mask)) return TMatch::No;
  }
  return TMatch::Yes;
}

TMatch NameMatch(const TGeneralName& Base, const TGeneralName& Name) {
  switch (Name.Form) {
    case TNameForm::Directory: {
      const TXmlDoc& base = *Base.Directory;
      const TXmlDoc& name = *Name.Directory;
      if (base.NodeCount() > name.NodeCount()) return TMatch::No;
      for (size_t i = 0; i < size_t(base.NodeCount()); ++i)
        if (!RdnsEqual(Member(base, i), Member(name, i))) return TMatch::No;
      return TMatch::Yes;
    }
    case TNameForm::Email:
      return EmailMatch(Base.Text, Name.Text);
    case TNameForm::Dns:
      return DnsMatch(Base.Text, Name.Text);
    case TNameForm::Uri:
      return UriMatch(Base.Text, Name.Text);
    case TNameForm::Ip:
      return IpMatch(Base.Text, Name.Text);
    case TNameForm::Other:
      break;
  }
  return TMatch::Unusable;
}

// The names a certificate's subject holds: the subject when not empty, the e-mail addresses in it,
// and every subject alternative name. Trees read from extension values are kept in Trees.
std::vector<TGeneralName> NamesOf(const TXmlDoc& Certificate, std::vector<std::unique_ptr<TXmlDoc>>& Trees) {
  std::vector<TGeneralName> names;
  const TXmlDoc& subject = CertificateField(Member(Certificate, kSignedBody), TCertificateField::Subject);
  if (subject.NodeCount() > 0) {
    TGeneralName directory;
    directory.Form = TNameForm::Directory;
    directory.Directory = &subject;
    names.push_back(directory);
  }
  for (const TXmlDoc* rdn : subject.Nodes())
    for (const TXmlDoc* attribute : rdn->Nodes())
      if (Attr(Member(*attribute, 0), "Value") == kEmailAttributeOid) {
        TGeneralName email;
        email.Form = TNameForm::Email;
        email.Text = StringOf(Member(*attribute, 1));
        names.push_back(email);
      }
  for (auto& value : ExtensionValues(Certificate, kSubjectAltNameOid)) {
    for (const TXmlDoc* general : value->Nodes()) names.push_back(GeneralNameOf(*general));
    Trees.push_back(std::move(value));
  }
  return names;
}

bool IsZeroHex(std::string_view Hex) {
  return !Hex.empty() && std::all_of(Hex.begin(), Hex.end(), [](char c) { return c == '0'; });
}

// One NameConstraints value against the names of a certificate.
bool ConstraintsPermit(const TXmlDoc& Constraints, const std::vector<TGeneralName>& Names) {
  struct TSubtree {
    TGeneralName Base;
    bool Excluded;
  };
  std::vector<TSubtree> subtrees;
  if (Constraints.Name() != "SEQUENCE") return false;
  for (const TXmlDoc* list : Constraints.Nodes()) {
    if (list->Name() != "CONTEXT" && list->Name() != "161") return false;
    for (const TXmlDoc* subtree : list->Nodes()) {
      if (subtree->Name() != "SEQUENCE" || subtree->NodeCount() == 0) return false;
      // Only the minimum 0 has a meaning (RFC 5280 4.2.1.10); no maximum has.
      for (size_t i = 1; i < size_t(subtree->NodeCount()); ++i)
        if (!IsEntity(Member(*subtree, i), "128") || !IsZeroHex(Attr(Member(*subtree, i), "Value"))) return false;
      subtrees.push_back({GeneralNameOf(Member(*subtree, 0)), list->Name() == "161"});
    }
  }
  for (const TGeneralName& name : Names) {
    bool constrained = false, permitted = false;
    for (const TSubtree& subtree : subtrees) {
      if (subtree.Base.Form != name.Form || subtree.Base.Kind != name.Kind) continue;
      const TMatch match = NameMatch(subtree.Base, name);
      if (match == TMatch::Unusable) return false;
      if (subtree.Excluded) {
        if (match == TMatch::Yes) return false;
      } else {
        constrained = true;
        permitted = permitted || match == TMatch::Yes;
      }
    }
    if (constrained && !permitted) return false;
  }
  return true;
}

}  // namespace

// ---- PKCS#1 v1.5 -----------------------------------------------------------------------------

std::string Pkcs1EncodeDigestInfo(std::string_view PublicKey, std::string_view DigestHex, std::string_view DigestOid) {
  if (!hex::IsHex(DigestHex) || !IsStrictOid(DigestOid)) return {};
  const std::string algorithm = Tlv("30", Tlv("06", Asn1EncodeOid(DigestOid)) + "0500");
  const std::string der = Tlv("30", algorithm + Tlv("04", DigestHex));
  if (PublicKey.empty()) return der;

  const size_t k = static_cast<size_t>(std::max(RsaKeySize(PublicKey), 0));
  if (2 * k < der.size() + 6 + kMinPaddingDigits) return {};
  const size_t padding = 2 * k - der.size() - 6;
  std::string block = "0001";
  block.append(padding, 'F');
  block += "00";
  block += der;
  return block;
}

bool RsaSignDigest(std::string_view PrivateKey, std::string_view PublicKey, std::string_view DigestHex,
                   std::string_view DigestOid, std::string& Signature) {
  // Without a public key there is no modulus to pad to: the bare DigestInfo is no signature block.
  const std::string block = PublicKey.empty() ? std::string() : Pkcs1EncodeDigestInfo(PublicKey, DigestHex, DigestOid);
  if (block.empty()) {
    Signature = "SmallKey";
    return false;
  }
  return RsaRawSign(PrivateKey, block, Signature);
}

bool RsaVerifyDigest(std::string_view Signature, std::string_view PublicKey, std::string_view DigestHex,
                     std::string_view DigestOid, std::string& Status) {
  std::string recovered;
  if (!RsaRawRecover(PublicKey, Signature, recovered)) {
    Status = recovered;
    return false;
  }
  const std::string expected = Pkcs1EncodeDigestInfo(PublicKey, DigestHex, DigestOid);
  // An empty block on either side means nothing was compared; the raw operation also works block by
  // block, so only a signature of exactly one modulus length is one signature. The blocks compare as
  // bytes: hex of either case names the same digest.
  std::string recoveredBytes, expectedBytes;
  const bool equal = !expected.empty() && Signature.size() == expected.size() && hex::Decode(recovered, recoveredBytes) &&
                     hex::Decode(expected, expectedBytes) && recoveredBytes == expectedBytes;
  Status = equal ? "OK" : "Failed";
  return equal;
}

// ---- Signed objects --------------------------------------------------------------------------

bool X509CheckSignedObject(int Kind, const TXmlDoc& Object, const TXmlDoc& Issuer, std::string& Status) {
  const bool shaped = Kind == kX509CrlKind ? CrlMatchesShape(Object)
                                           : Kind == kX509CertificateKind && Asn1MatchesAny(Object, {Kind});
  if (!shaped) {
    Status = "StructureUnrecognized";
    return false;
  }
  if (!Asn1MatchesAny(Issuer, {kX509CertificateKind})) {
    Status = "IssuerStructureUnrecognized";
    return false;
  }
  const TXmlDoc& body = Member(Object, kSignedBody);
  const TXmlDoc& outer = Member(Object, kSignatureAlgorithm);
  const TXmlDoc& inner = Kind == kX509CertificateKind ? CertificateField(body, TCertificateField::Signature)
                                                      : CrlField(body, TCrlField::Signature);
  if (inner.XML() != outer.XML()) {
    Status = "SignatureAlgorithmNotMatch";
    return false;
  }
  int hashType = 0;
  if (!FindAlgorithmIndex(Attr(Member(outer, kAlgorithmOid), "Value"), RsaSignatureOids, hashType)) {
    Status = "SignatureAlgorithmUnrecognized";
    return false;
  }
  // The digest must be of the bytes that came, which must be DER: an object the reader could not give
  // back as it came (a length or member in another form than DER's) would be digested as other
  // bytes. A signature with unused bits is no whole number of bytes. A broken digest proves nothing.
  const TXmlDoc& signature = Member(Object, kSignatureValue);
  std::string bodyDer, digest;
  if (!IsBrokenDigest(hashType) && Asn1ReadsAsDer(Object) && Attr(signature, "Unused") == "0" &&
      Asn1TreeToDer(body, bodyDer))
    DigestEncoded(bodyDer, hashType, etHex, digest);
  if (digest.empty()) {
    Status = "Failed";
    return false;
  }
  return RsaVerifyDigest(Attr(signature, "Value"), X509PublicKeyText(Issuer), digest, DigestOids[hashType], Status);
}

std::string X509PublicKeyText(const TXmlDoc& Certificate) {
  const TXmlDoc& keyInfo = CertificateField(Member(Certificate, kSignedBody), TCertificateField::PublicKey);
  const std::string_view keyHex = Attr(Member(keyInfo, kPublicKeyBits), "Value");
  if (!hex::IsHex(keyHex)) return {};
  try {
    return Transcode(keyHex, etHex, etBase64);
  } catch (const EDecodeError&) {
    return {};
  }
}

bool X509CheckCertificateSignature(const TXmlDoc& Certificate, const TXmlDoc& Issuer, std::string& Status) {
  return X509CheckSignedObject(kX509CertificateKind, Certificate, Issuer, Status);
}

bool X509CheckCrlSignature(const TXmlDoc& Crl, const TXmlDoc& Issuer, std::string& Status) {
  return X509CheckSignedObject(kX509CrlKind, Crl, Issuer, Status);
}

namespace {

// ---- CRLs ------------------------------------------------------------------------------------

constexpr std::string_view kDeltaCrlIndicatorOid = "2.5.29.27";
constexpr std::string_view kIssuingDistributionPointOid = "2.5.29.28";
constexpr std::string_view kCertificateIssuerOid = "2.5.29.29";
constexpr std::string_view kCrlDistributionPointsOid = "2.5.29.31";

// The CRL extensions this reader processes: a critical one of any other kind makes the CRL unusable,
// since what it would change about the list's meaning is unknown.
constexpr std::string_view kKnownCrlExtensions[] = {
    "2.5.29.35",  // authority key identifier: the repository's link
    "2.5.29.20",  // CRL number
    kDeltaCrlIndicatorOid,
    kIssuingDistributionPointOid,
};

// The CRL entry extensions it knows: a listed serial is revoked whatever its reason.
constexpr std::string_view kKnownCrlEntryExtensions[] = {
    "2.5.29.21",  // reason code
    "2.5.29.23",  // hold instruction code
    "2.5.29.24",  // invalidity date
    kCertificateIssuerOid,
};

bool IsAlgorithmWithNull(const TXmlDoc& E) { return Asn1MatchesAny(E, {kTemplateAlgorithmWithNull}); }

// SEQUENCE { OID, BOOLEAN optional, OCTETSTRING }.
bool ExtensionShapeOk(const TXmlDoc& E) {
  const size_t n = size_t(E.NodeCount());
  return E.Name() == "SEQUENCE" && (n == 2 || n == 3) && Member(E, 0).Name() == "OID" &&
         (n == 2 || Member(E, 1).Name() == "BOOLEAN") && Member(E, n - 1).Name() == "OCTETSTRING";
}

// One Extension or more.
bool ExtensionListOk(const TXmlDoc& List) {
  if (List.Name() != "SEQUENCE" || List.NodeCount() == 0) return false;
  for (const TXmlDoc* extension : List.Nodes())
    if (!ExtensionShapeOk(*extension)) return false;
  return true;
}

// SEQUENCE { userCertificate INTEGER, revocationDate Time, crlEntryExtensions optional }.
bool RevokedEntryShapeOk(const TXmlDoc& E) {
  const size_t n = size_t(E.NodeCount());
  return E.Name() == "SEQUENCE" && (n == 2 || n == 3) && Member(E, kRevokedSerial).Name() == "INTEGER" &&
         IsTime(Member(E, kRevocationDate)) && (n == 2 || ExtensionListOk(Member(E, 2)));
}

// Walks a list of Extension: false when one stands twice or a critical one is not in Known, and when
// Visit(OID, value hex) answers false; true otherwise.
template <size_t N, typename TVisit>
bool WalkExtensions(const TXmlDoc& List, const std::string_view (&Known)[N], TVisit Visit) {
  std::vector<std::string_view> seen;
  for (const TXmlDoc* extension : List.Nodes()) {
    const std::string_view oid = Attr(Named(*extension, "OID"), "Value");
    if (std::find(seen.begin(), seen.end(), oid) != seen.end()) return false;
    seen.push_back(oid);
    const TXmlDoc* critical = extension->FindNode("BOOLEAN");
    if (critical && AttrBool(*critical, "Value") &&
        std::find(std::begin(Known), std::end(Known), oid) == std::end(Known))
      return false;
    if (!Visit(oid, Attr(Named(*extension, "OCTETSTRING"), "Value"))) return false;
  }
  return true;
}

// A [n] IMPLICIT BOOLEAN of the issuing distribution point: one content byte, true unless zero.
bool ReadImplicitBoolean(const TXmlDoc& E, bool& Value) {
  const std::string_view hex = Attr(E, "Value");
  if (hex.size() != 2) return false;
  Value = hex != "00";
  return true;
}

// IssuingDistributionPoint ::= SEQUENCE { distributionPoint [0], onlyContainsUserCerts [1],
// onlyContainsCACerts [2], onlySomeReasons [3], indirectCRL [4], onlyContainsAttributeCerts [5] },
// each optional, in that order. False when the CRL answers for no certificate by it: some reasons
// only, indirect, attribute certificates only, users and CAs only at once, or no such shape.
bool ReadIssuingPoint(const TXmlDoc& Idp, bool& Users, bool& Cas, const TXmlDoc*& Point) {
  if (Idp.Name() != "SEQUENCE") return false;
  int last = -1;
  for (const TXmlDoc* field : Idp.Nodes()) {
    int tag = 0;
    if (field->Name() == "CONTEXT") {
      const std::string_view choice = Member(*field, 0).Name();
      if (field->NodeCount() != 1 || (choice != "CONTEXT" && choice != "161")) return false;
      Point = field;
    } else if (field->Name() == "ENTITY") {
      // A primitive [n] reads as an ENTITY of "Tag" 128 + n.
      const std::string_view text = Attr(*field, "Tag");
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), tag);
      tag = error == std::errc() && end == text.data() + text.size() ? tag - 128 : -1;
      bool value = false;
      if (tag < 1 || tag > 5 || tag == 3 || !ReadImplicitBoolean(*field, value)) return false;
      if (value && (tag == 4 || tag == 5)) return false;
      if (value && tag == 1) Cas = false;
      if (value && tag == 2) Users = false;
    } else {
      return false;
    }
    if (tag <= last) return false;
    last = tag;
  }
  return Users || Cas;
}

// The scope of a CRL; false when it answers for nothing. Idp holds the parsed issuing distribution
// point that Point (its distribution point name, or nil) stands in.
bool ReadCrlScope(const TXmlDoc& Crl, TCrlScope& Scope, TXmlDoc& Idp, const TXmlDoc*& Point) {
  Scope = {};
  Point = nullptr;
  if (!CrlMatchesShape(Crl)) return false;
  const TXmlDoc& body = Member(Crl, kSignedBody);
  // An entry of another certificate issuer would make this an indirect CRL.
  if (const TXmlDoc* revoked = CrlRevokedList(body))
    for (const TXmlDoc* entry : revoked->Nodes())
      if (!WalkExtensions(Member(*entry, 2), kKnownCrlEntryExtensions,
                          [](std::string_view Oid, std::string_view) { return Oid != kCertificateIssuerOid; }))
        return false;
  bool users = true, cas = true;
  if (const TXmlDoc* wrapper = body.FindNode("CONTEXT")) {
    const bool complete = WalkExtensions(Member(*wrapper, 0), kKnownCrlExtensions,
                                         [&](std::string_view Oid, std::string_view ValueHex) {
                                           if (Oid == kDeltaCrlIndicatorOid) return false;
                                           if (Oid != kIssuingDistributionPointOid) return true;
                                           Asn1DerToTree(Idp, ValueHex);
                                           return ReadIssuingPoint(Idp, users, cas, Point);
                                         });
    if (!complete) {
      Point = nullptr;
      return false;
    }
  }
  Scope.Users = users;
  Scope.Cas = cas;
  if (Point) Asn1TreeToDer(*Point, Scope.Point);
  return true;
}

bool IsCaCertificate(const TXmlDoc& Certificate) {
  const TXmlDoc* extensions = Member(Certificate, kSignedBody).FindNode("163");
  if (!extensions) return false;
  TXmlDoc report;
  X509ExtensionToReport(*extensions, "BasicConstraintsV3", report);
  const TXmlDoc* ca = report.Lookup("BasicConstraintsV3\\Content\\CA");
  return ca && ca->AsBool();
}

std::string DerOf(const TXmlDoc& E) {
  std::string der;
  Asn1TreeToDer(E, der);
  return der;
}

// The general names (DER hex) of a DistributionPointName: those of a [0] fullName, or for a [1]
// nameRelativeToCRLIssuer the directoryName of the CRL issuer's name with that part added.
std::vector<std::string> PointNames(const TXmlDoc& PointName, const TXmlDoc& CrlIssuer) {
  std::vector<std::string> names;
  const TXmlDoc& choice = Member(PointName, 0);
  if (choice.Name() == "CONTEXT") {
    for (const TXmlDoc* name : choice.Nodes()) names.push_back(DerOf(*name));
  } else if (choice.Name() == "161") {
    std::string parts, relative;
    for (const TXmlDoc* part : CrlIssuer.Nodes()) parts += DerOf(*part);
    for (const TXmlDoc* value : choice.Nodes()) relative += DerOf(*value);
    names.push_back(Tlv("A4", Tlv("30", parts + Tlv("31", relative))));
  }
  return names;
}

// Whether one of the certificate's CRL distribution points is the point a CRL of CrlIssuer is
// limited to: a point that names its CRL issuer counts only when that is
// CrlIssuer; its names, or without a name the CRL issuer's, must meet the CRL's.
bool CertificateNamesPoint(const TXmlDoc& Certificate, const TXmlDoc& CrlIssuer, const TXmlDoc& Point) {
  const std::vector<std::string> wanted = PointNames(Point, CrlIssuer);
  const std::string issuer = Tlv("A4", DerOf(CrlIssuer));
  for (const auto& points : ExtensionValues(Certificate, kCrlDistributionPointsOid)) {
    for (const TXmlDoc* point : points->Nodes()) {
      const TXmlDoc* name = point->FindNode("CONTEXT");
      std::vector<std::string> names;
      if (const TXmlDoc* crlIssuer = point->FindNode("162")) {
        for (const TXmlDoc* n : crlIssuer->Nodes()) names.push_back(DerOf(*n));
        if (std::find(names.begin(), names.end(), issuer) == names.end()) continue;
      }
      if (name) names = PointNames(*name, CrlIssuer);
      for (const std::string& n : names)
        if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) return true;
    }
  }
  return false;
}

}  // namespace

bool CrlMatchesShape(const TXmlDoc& Crl) {
  if (Crl.Name() != "SEQUENCE" || Crl.NodeCount() != 3 || !IsAlgorithmWithNull(Member(Crl, kSignatureAlgorithm)) ||
      Member(Crl, kSignatureValue).Name() != "BITSTRING")
    return false;
  const TXmlDoc& body = Member(Crl, kSignedBody);
  if (body.Name() != "SEQUENCE") return false;
  size_t at = CrlFirstField(body);
  if (!IsAlgorithmWithNull(Member(body, at++)) || !Asn1MatchesAny(Member(body, at++), {kTemplateName}) ||
      !IsTime(Member(body, at++)))
    return false;
  if (IsTime(Member(body, at))) ++at;
  if (const TXmlDoc& revoked = Member(body, at); revoked.Name() == "SEQUENCE") {
    for (const TXmlDoc* entry : revoked.Nodes())
      if (!RevokedEntryShapeOk(*entry)) return false;
    ++at;
  }
  if (const TXmlDoc& wrapper = Member(body, at); wrapper.Name() == "CONTEXT") {
    if (wrapper.NodeCount() != 1 || !ExtensionListOk(Member(wrapper, 0))) return false;
    ++at;
  }
  return at == size_t(body.NodeCount());
}

TCrlScope CrlScopeOf(const TXmlDoc& Crl) {
  TCrlScope scope;
  TXmlDoc idp;
  const TXmlDoc* point = nullptr;
  ReadCrlScope(Crl, scope, idp, point);
  return scope;
}

bool CrlAnswersFor(const TXmlDoc& Crl, const TXmlDoc& Certificate) {
  TCrlScope scope;
  TXmlDoc idp;
  const TXmlDoc* point = nullptr;
  if (!ReadCrlScope(Crl, scope, idp, point)) return false;
  if (!(IsCaCertificate(Certificate) ? scope.Cas : scope.Users)) return false;
  return !point || CertificateNamesPoint(Certificate, CrlField(Member(Crl, kSignedBody), TCrlField::Issuer), *point);
}

bool CrlScopeCovers(const TCrlScope& Wider, const TCrlScope& Narrower) {
  if (!Narrower.Users && !Narrower.Cas) return true;
  return (Wider.Users || !Narrower.Users) && (Wider.Cas || !Narrower.Cas) &&
         (Wider.Point.empty() || Wider.Point == Narrower.Point);
}

bool CrlLookupSerial(const TXmlDoc& Certificate, const TXmlDoc& Crl, std::string& Status, std::string& ThisUpdate,
                     std::string& NextUpdate, std::string& RevocationDate) {
  const TXmlDoc& body = Member(Crl, kSignedBody);
  Status = "OK";
  RevocationDate.clear();
  ThisUpdate = Attr(CrlField(body, TCrlField::ThisUpdate), "Value");
  NextUpdate = Attr(CrlNextUpdate(body), "Value");
  const TXmlDoc* revoked = CrlRevokedList(body);
  if (!revoked) return true;

  const std::string_view serial =
      Attr(CertificateField(Member(Certificate, kSignedBody), TCertificateField::Serial), "Value");
  for (const TXmlDoc* entry : revoked->Nodes()) {
    if (Attr(Member(*entry, kRevokedSerial), "Value") == serial) {
      Status = "Revocated";
      RevocationDate = Attr(Member(*entry, kRevocationDate), "Value");
      break;
    }
  }
  return true;
}

// ---- Report readers --------------------------------------------------------------------------

bool X509NameToReport(const TXmlDoc& Name, TXmlDoc& Target) {
  for (const TXmlDoc* rdn : Name.Nodes()) {
    const TXmlDoc& attribute = Member(*rdn, 0);
    const std::string_view oid = Attr(Member(attribute, 0), "Value");
    const TXmlDoc& value = Member(attribute, 1);
    const std::string_view element = NameOfOid(kNameAttributes, oid);
    if (element.empty()) {
      TXmlDoc* info = Target.New("Info");
      AddText(*info, "ID", oid);
      AddText(*info, "Content", Attr(value, "Value"));
    } else {
      AddText(Target, element, StringOf(value));
    }
  }
  return true;
}

bool X509GeneralNameToReport(const TXmlDoc& GeneralName, TXmlDoc& Target) {
  const std::string& kind = GeneralName.Name();
  if (kind == "161" || IsEntity(GeneralName, "129")) {
    AddText(Target, "RFC822Name", StringOf(GeneralName));
  } else if (kind == "164" || IsEntity(GeneralName, "132")) {
    X509NameToReport(Member(GeneralName, 0), *Target.New("Name"));
  } else if (Asn1MatchesAny(GeneralName, {kTemplateOtherNamePrintable, kTemplateOtherNameOctets})) {
    const std::string_view element = NameOfOid(kOtherNames, Attr(Member(GeneralName, 0), "Value"));
    if (element.empty())
      AddText(Target, "ICPBrasilOtherName", GeneralName.XML());
    else
      AddText(Target, element, StringOf(Member(Member(GeneralName, 1), 0)));
  } else {
    AddText(Target, "Other", GeneralName.XML());
  }
  return true;
}

bool X509ExtensionsToReport(const TXmlDoc& ExtensionsWrapper, TXmlDoc& Target) {
  return ExtensionsToReport(kCertificateExtensions, ExtensionsWrapper, Target);
}

bool CrlExtensionsToReport(const TXmlDoc& ExtensionsWrapper, TXmlDoc& Target) {
  return ExtensionsToReport(kCrlExtensions, ExtensionsWrapper, Target);
}

bool X509ExtensionToReport(const TXmlDoc& ExtensionsWrapper, std::string_view Name, TXmlDoc& Target) {
  return ExtensionsToReport(kCertificateExtensions, ExtensionsWrapper, Target, Name);
}

bool CrlExtensionToReport(const TXmlDoc& ExtensionsWrapper, std::string_view Name, TXmlDoc& Target) {
  return ExtensionsToReport(kCrlExtensions, ExtensionsWrapper, Target, Name);
}

TExtensionFaults X509ExtensionFaults(const TXmlDoc& Certificate) {
  TExtensionFaults faults;
  const TXmlDoc* list = ExtensionList(Certificate);
  if (!list) return faults;
  std::vector<std::string_view> seen;
  for (const TXmlDoc* extension : list->Nodes()) {
    const std::string_view oid = ExtensionOid(*extension);
    if (oid.empty()) continue;
    if (std::find(seen.begin(), seen.end(), oid) != seen.end()) faults.Repeated = true;
    seen.push_back(oid);
    const TXmlDoc* critical = extension->FindNode("BOOLEAN");
    if (critical && AttrBool(*critical, "Value") && !X509IsKnownExtension(oid)) faults.UnknownCritical = true;
  }
  return faults;
}

bool X509IsKnownExtension(std::string_view Oid) {
  for (const TExtensionForm& form : kCertificateExtensions)
    if (form.Oid == Oid) return true;
  return Oid == kNameConstraintsOid;
}

bool X509NameConstraintsPermit(const TXmlDoc& Issuer, const TXmlDoc& Certificate) {
  const auto constraints = ExtensionValues(Issuer, kNameConstraintsOid);
  if (constraints.empty()) return true;
  std::vector<std::unique_ptr<TXmlDoc>> trees;
  const std::vector<TGeneralName> names = NamesOf(Certificate, trees);
  for (const auto& value : constraints)
    if (!ConstraintsPermit(*value, names)) return false;
  return true;
}

bool X509CollectResources(const TXmlDoc& Extended, TXmlDoc& Resources) {
  for (const TXmlDoc* extension : Extended.Nodes()) {
    if (extension->Name() == "CertificatePoliciesV2")
      CollectUrls(*extension, "URL", "Policy", Resources);
    else if (extension->Name() == "CRLDistributionPointsV2")
      CollectUrls(*extension, "URL", "CRL", Resources);
    else if (extension->Name() == "CertificateAuthorityInfo")
      CollectUrls(*extension, "IssuersURL", "Issuer", Resources);
  }
  return true;
}

}  // namespace qv
