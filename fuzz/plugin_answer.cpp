// A plug-in's answers on any bytes: the first four bytes are its execute result, the next four the
// size it claims, the next four its fetch result, the rest the text it copies. No crash, no leak,
// no read past what it copied, and every failure is a status word. The same bytes whole are a
// request of the plug-in form: with no action registered it is always the empty response, and the
// registry keeps no trace of it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitTree.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitPluginCenter.h"
#include "engine/UnitPluginCore.h"

namespace {

int32_t gExecute = 0;
int32_t gSize = 0;
int32_t gFetch = 0;
std::string gText;

int32_t Take(const uint8_t*& Data, size_t& Size) {
  int32_t value = 0;
  const size_t n = Size < 4 ? Size : 4;
  std::memcpy(&value, Data, n);
  Data += n;
  Size -= n;
  return value;
}

void Proc(int32_t Code, char* Data, int32_t* Size, int32_t* Result) {
  if (Code == qv::PluginCodeInit || Code == qv::PluginCodeFinish) {
    *Result = qv::PluginOK;
  } else if (Code == qv::PluginCodeExecute) {
    // The interface discovery gets no answer; the request under test gets the scripted one.
    if (std::strstr(Data, "47213")) {
      *Result = qv::PluginOK;
      return;
    }
    *Result = gExecute;
    *Size = gSize;
  } else {
    // A well-behaved copy: never more than the buffer the host made.
    const size_t room = *Size < 0 ? 0 : static_cast<size_t>(*Size);
    std::memcpy(Data, gText.data(), gText.size() < room ? gText.size() : room);
    *Result = gFetch;
  }
}

void CheckPluginForm(const uint8_t* Data, size_t Size) {
  static const bool installed = (qv::InstallPluginForm(), true);
  (void)installed;
  const std::string_view request(reinterpret_cast<const char*>(Data), Size);
  if (qv::EncodeStream(request, qv::etPlugin) != "<Response/>\r\n") std::abort();
  qv::TTree* registry = qv::GetRegistry();
  if (registry->Child("Actions")->Count(0) != 0 || registry->Child("Response")->Count(0) != 0) std::abort();
  qv::FreeRegistry();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  CheckPluginForm(Data, Size);
  gExecute = Take(Data, Size);
  gSize = Take(Data, Size);
  gFetch = Take(Data, Size);
  gText.assign(reinterpret_cast<const char*>(Data), Size);
  // Keep claimed sizes small enough that a run stays quick.
  if (gSize > (1 << 16)) gSize = static_cast<int32_t>(gText.size());

  qv::TTreeHolder<qv::TPlugins> plugins(new qv::TPlugins);
  auto* plugin = new qv::TPlugin;
  if (!plugin->Init(plugins.get(), Proc)) {
    plugin->Free();
    std::abort();
  }
  plugins->Child("Plugins")->AttachChild(plugin);
  qv::TXmlDoc request("Work");
  qv::TXmlDoc response("Response");
  const bool ok = plugins->Execute(plugin->Name(), request, &response);
  if (!ok && response.PropValue("Status").empty()) std::abort();
  return 0;
}
