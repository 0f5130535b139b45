// Shape checks of decoded ASN.1 trees: a numbered catalogue of template trees and the matcher that
// compares a tree with one. Template elements may relax the comparison with attributes beginning
// with "_": "_dummy", "_dummymembers", "_dummyprops", "_dummynodes", "_count" (Ignore, AtLeast,
// AtMost) and "_all".
#pragma once

#include <initializer_list>
#include <span>

namespace qv {

class TXmlDoc;

inline constexpr int kAsn1TemplateCount = 29;

// Builds template Id (1 to 29) into Target: its name, attributes and children. False for other ids.
bool Asn1BuildTemplate(int Id, TXmlDoc& Target);

// True when Tree has Template's shape. Neither tree is changed.
bool Asn1MatchTemplate(const TXmlDoc& Tree, const TXmlDoc& Template);

// The recursive step: Result must be true on entry and turns false at the first difference.
void Asn1MatchNode(const TXmlDoc& Tree, const TXmlDoc& Template, bool& Result);

// Tries the templates of Ids in order (each built afresh); the first that matches gives true and its
// id. None gives false and Id = 0. Unknown ids are skipped.
bool Asn1MatchTemplates(const TXmlDoc& Tree, std::span<const int> Ids, int& Id);
bool Asn1MatchTemplates(const TXmlDoc& Tree, std::initializer_list<int> Ids, int& Id);
bool Asn1MatchesAny(const TXmlDoc& Tree, std::span<const int> Ids);
bool Asn1MatchesAny(const TXmlDoc& Tree, std::initializer_list<int> Ids);

}  // namespace qv
