// The image library's message callback: each thread keeps the last message reported on it.
#pragma once

#include <cstddef>
#include <string>

namespace qv {

// The image library formats its messages into a buffer of less than this; a longer one is cut.
inline constexpr size_t kImageMessageCapacity = 1024;

// The last message reported on the calling thread, '' before the first.
std::string LastImageMessage();
void ClearLastImageMessage();

// Called by the image library on whatever thread it reports from.
extern "C" void ImageMessageHook(int Format, const char* Message) noexcept;

// Unit start: clears this thread's message and installs the callback when the library loaded with
// every entry. Unit end: takes the callback out again while the library is still loaded, since the
// library may outlive the engine in the process.
void InitializeUnitFreeImageHook();
void FinalizeUnitFreeImageHook();

}  // namespace qv
