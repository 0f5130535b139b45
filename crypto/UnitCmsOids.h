// Object identifiers of CMS content types and attributes, as dotted text: the one place they are
// written for the builder, the verifier and the judges of signed files.
#pragma once

#include <string_view>

namespace qv {

// Content types.
inline constexpr std::string_view kCmsDataOid = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kCmsSignedDataOid = "1.2.840.113549.1.7.2";
inline constexpr std::string_view kCmsTstInfoOid = "1.2.840.113549.1.9.16.1.4";

// Attributes.
inline constexpr std::string_view kCmsContentTypeOid = "1.2.840.113549.1.9.3";
inline constexpr std::string_view kCmsMessageDigestOid = "1.2.840.113549.1.9.4";
inline constexpr std::string_view kCmsSigningTimeOid = "1.2.840.113549.1.9.5";
inline constexpr std::string_view kCmsSigningCertificateOid = "1.2.840.113549.1.9.16.2.12";
inline constexpr std::string_view kCmsTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";
inline constexpr std::string_view kCmsSignaturePolicyOid = "1.2.840.113549.1.9.16.2.15";
inline constexpr std::string_view kCmsCommitmentTypeOid = "1.2.840.113549.1.9.16.2.16";

}  // namespace qv
