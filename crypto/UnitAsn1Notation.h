// Element trees written compactly, as the structure templates are kept:
//   Name(Attr=value,...)[member,...]{text}
// A value runs to the next "," or ")"; one in double quotes may hold both. A member "#n" stands for
// the tree that Include builds for n, and may carry attributes of its own: #10(_all=1).
#pragma once

#include <string_view>

namespace qv {

class TXmlDoc;

using TAsn1NotationInclude = bool (*)(int Id, TXmlDoc& Target);

// Reads Text into Target (its name, attributes, members as new children, text as value).
// False on text that is not in the notation or an include that fails; Target may then be partly filled.
bool Asn1ReadNotation(std::string_view Text, TXmlDoc& Target, TAsn1NotationInclude Include = nullptr);

}  // namespace qv
