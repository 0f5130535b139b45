#include "engine/UnitFreeImageHook.h"

#include "engine/UnitFreeImage.h"

namespace qv {

thread_local std::string LastImageMessage;

namespace {

bool HookInstalled = false;

}  // namespace

extern "C" void ImageMessageHook(int, const char* Message) noexcept {
  // Nothing may unwind into the library that called.
  try {
    LastImageMessage = Message ? Message : "";
  } catch (...) {
  }
}

void InitializeUnitFreeImageHook() {
  LastImageMessage.clear();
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
