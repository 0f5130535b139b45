#include "common/UnitParser.h"

#include "common/UnitEncode.h"
#include "common/UnitListUtils.h"
#include "common/UnitStringUtils.h"

namespace qv {

void TStringParser::WriteXml(std::string_view Bytes) {
  XmlEncodeAppend(Bytes, *vStr);
  vSize = vPos = vStr->size();
}

namespace textform {

bool IsXmlWord(std::string_view Word) { return Word.empty() || (Word.size() == 3 && EqualText(Word, "xml")); }

bool IsEncTypeName(std::string_view Name) { return Name.size() == 8 && EqualText(Name, "_enctype"); }

void DecodeXmlTo(std::string_view Raw, std::string& Out) {
  if (Raw.find('&') == std::string_view::npos) {
    Out.assign(Raw);
    return;
  }
  Out.clear();
  if (!XmlDecodeTo(Raw, Out)) Out.assign(Raw);
}

void DecodeWithTo(std::string_view Raw, std::string_view Word, std::string& Out) {
  if (IsXmlWord(Word)) {
    DecodeXmlTo(Raw, Out);
    return;
  }
  std::string result(Raw);  // a decoding that fails leaves the raw text
  ConvertByName(Raw, Word, false, result);
  Out = std::move(result);
}

void EncodeWith(std::string_view Bytes, std::string_view Word, std::string& Out) {
  ConvertByName(Bytes, Word, true, Out);
}

void AppendXml(std::string_view Bytes, std::string& Out) { XmlEncodeAppend(Bytes, Out); }

int32_t LengthAttribute(std::string_view Raw) { return TextToIntDef(Raw, 0); }

int64_t EstimateText(size_t Length, std::string_view Word) {
  const int64_t n = static_cast<int64_t>(Length);
  if (Word.empty() || Word == "xml") return 4 * n;
  if (Word == "hexbin" || Word == "mime64" || Word == "qvn64") return 2 * n;
  return n;
}

}  // namespace textform

template void TXmlDoc::ReadNode<TStringParser>(TStringParser&, bool);
template void TXmlDoc::ReadNode<TGenericParser>(TGenericParser&, bool);
template void TXmlDoc::WriteNode<TStringParser>(TStringParser&, int, bool, bool) const;
template void TXmlDoc::WriteNode<TGenericParser>(TGenericParser&, int, bool, bool) const;

}  // namespace qv
