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
  ~TEngineExports() {
    if (handle_) dlclose(handle_);
  }
  TEngineExports(const TEngineExports&) = delete;
  TEngineExports& operator=(const TEngineExports&) = delete;

  bool Loaded() const { return handle_ && execute_ && getBuffer_ && setBuffer_; }

  // Empties the buffer, hands over the request, runs it and reads the whole response back.
  bool Exchange(const std::string& Request, std::string& Response) const {
    setBuffer_(nullptr, 0);
    EXPECT_EQ(setBuffer_(Request.c_str(), static_cast<int32_t>(Request.size())), static_cast<int32_t>(Request.size()));
    const bool result = execute_() != 0;
    Response.clear();
    const int32_t n = getBuffer_(nullptr, 0, 0);
    if (n > 0) {
      Response.assign(static_cast<size_t>(n) + 1, '\x7F');
      EXPECT_EQ(getBuffer_(Response.data(), 1, n), n);
      Response.resize(static_cast<size_t>(n));
    }
    return result;
  }

private:
  void* handle_ = nullptr;
  decltype(&::Execute) execute_ = nullptr;
  decltype(&::GetBuffer) getBuffer_ = nullptr;
  decltype(&::SetBuffer) setBuffer_ = nullptr;
};

}  // namespace qvtest
