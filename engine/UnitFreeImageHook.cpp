#include "engine/UnitFreeImageHook.h"

#include <cstring>

#include "engine/UnitFreeImage.h"

namespace qv {
namespace {

// Trivially destructible: a thread-local object with a destructor would keep the engine library
// mapped until the thread that made it ends, so it could not be unloaded.
struct TImageMessage {
  char Text[kImageMessageCapacity];
  size_t Length;
};
thread_local TImageMessage LastMessage{};

bool HookInstalled = false;

}  // namespace

std::string LastImageMessage() { return std::string(LastMessage.Text, LastMessage.Length); }

void ClearLastImageMessage() { LastMessage.Length = 0; }

extern "C" void ImageMessageHook(int, const char* Message) noexcept {
  const size_t length = Message ? strnlen(Message, kImageMessageCapacity) : 0;
  std::memcpy(LastMessage.Text, Message ? Message : "", length);
  LastMessage.Length = length;
}

void InitializeUnitFreeImageHook() {
  ClearLastImageMessage();
  if (!ImageLibraryLoaded()) return;
  ImageEntries.FreeImage_SetOutputMessage(ImageMessageHook);
  HookInstalled = true;
}

void FinalizeUnitFreeImageHook() {
  if (HookInstalled && ImageLoadState == kImageLoaded && ImageEntries.FreeImage_SetOutputMessage)
    ImageEntries.FreeImage_SetOutputMessage(nullptr);
  HookInstalled = false;
}

}  // namespace qv
