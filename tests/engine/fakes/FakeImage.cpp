// A stand-in image library for the binding's tests: the message callback's entry (left out in the
// partial build), and entries through which a test reports a message or asks for the callback.
#define QV_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using TCallback = void (*)(int Format, const char* Message);

namespace {
TCallback gCallback = nullptr;
}

#ifndef QV_FAKE_IMAGE_PARTIAL
QV_FAKE_EXPORT void FreeImage_SetOutputMessage(TCallback Callback) { gCallback = Callback; }
#endif

QV_FAKE_EXPORT void FakeImageReport(int Format, const char* Message) {
  if (gCallback) gCallback(Format, Message);
}

QV_FAKE_EXPORT int FakeImageHasCallback() { return gCallback != nullptr; }
