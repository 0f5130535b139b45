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

// The catalogue's ids by what they match.
inline constexpr int kTemplateSignaturePolicyWithHash = 1;
inline constexpr int kTemplateCommitmentType = 2;
inline constexpr int kTemplateOtherNamePrintable = 3;
inline constexpr int kTemplateOtherNameOctets = 4;
inline constexpr int kTemplatePolicyWithCps = 5;
inline constexpr int kTemplatePolicyWithCpsAndNotice = 6;
inline constexpr int kTemplateDistributionPointUri = 7;
inline constexpr int kTemplateAccessDescriptionUri = 8;
inline constexpr int kTemplateCertificateBody = 9;
inline constexpr int kTemplateCertificate = 10;
inline constexpr int kTemplateCrl = 11;
inline constexpr int kTemplateSignedData = 12;
inline constexpr int kTemplateSignedDataWithCertificates = 13;
inline constexpr int kTemplateSignedDataWithCrls = 14;
inline constexpr int kTemplateSignedDataWithBoth = 15;
inline constexpr int kTemplateCrlBody = 16;
inline constexpr int kTemplateSignaturePolicyWithoutHash = 17;
inline constexpr int kTemplateAlgorithmWithNull = 18;
inline constexpr int kTemplateName = 19;
inline constexpr int kTemplateRecordVersion0 = 20;
inline constexpr int kTemplateRecordVersion1 = 21;
inline constexpr int kTemplateRecordVersion2 = 22;
inline constexpr int kTemplateSigningToolAttribute = 23;
inline constexpr int kTemplateBundle = 24;
inline constexpr int kTemplateBundleWithCertificates = 25;
inline constexpr int kTemplateBundleWithCrls = 26;
inline constexpr int kTemplateBundleWithBoth = 27;
inline constexpr int kTemplateTerminalBindingAttribute = 28;
inline constexpr int kTemplateTimeLimitAttribute = 29;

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
