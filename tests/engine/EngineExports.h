// The engine library loaded as any caller loads it, and one exchange through its three exports.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/qvLocal.h"

namespace qvtest {

class TEngineExports {
public:
  TEngineExports() {
    handle_ = dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    execute_ = reinterpret_cast<decltype(&::Execute)>(dlsym(handle_, "Execute"));
    getBuffer_ = reinterpret_cast<decltype(&::GetBuffer)>(dlsym(handle_, "GetBuffer"));
    setBuffer_ = reinterpret_cast<decltype(&::SetBuffer)>(dlsym(handle_, "SetBuffer"));
  }
  ~TEngineExports() { Unload(); }
  TEngineExports(const TEngineExports&) = delete;
  TEngineExports& operator=(const TEngineExports&) = delete;

  bool Loaded() const { return handle_ && execute_ && getBuffer_ && setBuffer_; }
  void Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  bool Execute() const { return execute_() != 0; }
  int32_t GetBuffer(char* Dest, int32_t Start, int32_t Count) const { return getBuffer_(Dest, Start, Count); }
  int32_t SetBuffer(const char* Data, int32_t Count) const { return setBuffer_(Data, Count); }

  // The exchange's five steps as the engine client performs them: the buffer emptied, the request
  // handed over, run, and the whole response read back.
  bool Exchange(const std::string& Request, std::string& Response) const {
    SetBuffer(nullptr, 0);
    EXPECT_EQ(SetBuffer(Request.c_str(), static_cast<int32_t>(Request.size())), static_cast<int32_t>(Request.size()));
    const bool result = Execute();
    Response = Buffer();
    return result;
  }
  std::string Buffer() const {
    const int32_t n = GetBuffer(nullptr, 0, 0);
    if (n == 0) return {};
    std::string text(static_cast<size_t>(n) + 1, '\x7F');
    EXPECT_EQ(GetBuffer(text.data(), 1, n), n);
    EXPECT_EQ(text[static_cast<size_t>(n)], '\0');
    text.resize(static_cast<size_t>(n));
    return text;
  }

private:
  void* handle_ = nullptr;
  decltype(&::Execute) execute_ = nullptr;
  decltype(&::GetBuffer) getBuffer_ = nullptr;
  decltype(&::SetBuffer) setBuffer_ = nullptr;
};

}  // namespace qvtest
