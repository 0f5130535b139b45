// Small conversions and file wrappers of the clock's build of the common units. The file wrappers
// take Windows paths as they stand (no macro expansion: callers expand once).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Upper-case hexadecimal digits of the 32-bit value (a negative one as its two's complement), at
// least Digits of them, zero-padded.
std::string IntToHexText(int32_t Value, int Digits);

// The shortest text of the number with at most 15 significant digits, "." as the decimal separator
// and an exponent without "+" or leading zeros ("1E20", "1E-5") when it needs one.
std::string FloatToDotText(double Value);

// True when S is not empty and reads as a whole as a 32-bit integer (decimal with a sign, or "$" hex).
bool IsIntegerText(std::string_view S);

// True when the path names a file (not a folder).
bool FileExistsAt(std::string_view FileName);
// True when the file was moved to the new name; a name that is taken is not replaced.
bool RenameFileTo(std::string_view OldName, std::string_view NewName);
// True when the file was deleted.
bool DeleteFileAt(std::string_view FileName);

}  // namespace qv
