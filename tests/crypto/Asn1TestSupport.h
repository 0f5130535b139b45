// Oracles of the ASN.1 tests: reference DER from the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "tests/support/QvTest.h"

namespace qvtest {

inline std::string HexOfBytes(const std::string& Bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string BytesOfHexText(const std::string& Hex) {
  std::string out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out += static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16));
  return out;
}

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
  explicit ScopedBias(int Minutes) : env_("QV_FIXED_TZ_BIAS", std::to_string(Minutes)) {}

private:
  ScopedEnv env_;
};

// Trees in a compact notation: Name(Attr=value,...)[child,...]{text}. Values run to the next "," or
// ")"; a value in double quotes may hold both.
class TTreeNotation {
public:
  static std::unique_ptr<qv::TXmlDoc> Parse(std::string_view Text) {
    auto root = std::make_unique<qv::TXmlDoc>();
    TTreeNotation p(Text);
    p.Node(*root);
    if (p.pos_ != Text.size()) throw std::invalid_argument("trailing text in tree notation");
    return root;
  }

  static std::string Describe(const qv::TXmlDoc& Node) {
    std::string out = Node.Name();
    if (Node.PropertyCount() > 0) {
      out += '(';
      for (int i = 0; i < Node.PropertyCount(); ++i) {
        const qv::TXmlDoc& attr = *Node.Property(i);
        if (i) out += ',';
        out += attr.Name() + '=' + attr.Value();
      }
      out += ')';
    }
    if (Node.NodeCount() > 0) {
      out += '[';
      for (int i = 0; i < Node.NodeCount(); ++i) {
        if (i) out += ',';
        out += Describe(*Node.Node(i));
      }
      out += ']';
    }
    if (!Node.Value().empty()) out += '{' + Node.Value() + '}';
    return out;
  }

private:
  explicit TTreeNotation(std::string_view Text) : text_(Text) {}

  std::string Token(std::string_view Stops) {
    std::string out;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      const size_t end = text_.find('"', pos_ + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unclosed quote");
      out = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return out;
    }
    while (pos_ < text_.size() && Stops.find(text_[pos_]) == std::string_view::npos) out += text_[pos_++];
    return out;
  }

  bool Take(char C) {
    if (pos_ < text_.size() && text_[pos_] == C) {
      ++pos_;
      return true;
    }
    return false;
  }

  void Node(qv::TXmlDoc& N) {
    N.SetName(Token("([{,]"));
    if (Take('(')) {
      do {
        const std::string name = Token("=");
        if (!Take('=')) throw std::invalid_argument("attribute without =");
        N.AddProperty(name, Token(",)"));
      } while (Take(','));
      if (!Take(')')) throw std::invalid_argument("unclosed attributes");
    }
    if (Take('[')) {
      do Node(N.New(""));
      while (Take(','));
      if (!Take(']')) throw std::invalid_argument("unclosed children");
    }
    if (Take('{')) {
      N.SetValue(Token("}"));
      if (!Take('}')) throw std::invalid_argument("unclosed text");
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

inline std::unique_ptr<qv::TXmlDoc> Tree(std::string_view Notation) { return TTreeNotation::Parse(Notation); }
inline std::string Describe(const qv::TXmlDoc& Node) { return TTreeNotation::Describe(Node); }

}  // namespace qvtest
