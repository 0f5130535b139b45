/*
 * Runs plug-ins that follow the procedure protocol of UnitPluginCore and indexes them by the
 * interfaces they announce. TPlugins keeps plug-ins by name under "Plugins"; under "API" it keeps
 * one node per announced interface, with the plug-ins that announced it. A plug-in is first
 * initialised and asked for its interfaces, then executed by name, and finally sent the finish
 * code and freed. Execute is a two-call exchange over the procedure: the request text is sent, and
 * the stored answer is then fetched by its handle. The built-in plug-in skips that exchange and
 * runs the registry's actions on the documents themselves, and EncodePlugin puts it behind the
 * plug-in codec form.
 */
#include "engine/UnitPluginCenter.h"

#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitRandomUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"

namespace qv {
namespace {

// The first status of a call wins, so a later, more general failure never hides the cause.
void SetStatus(TXmlDoc* Response, std::string_view Word, std::string_view Message = {}) {
  // Without a Response nothing is recorded, and a Status already set also keeps its Message.
  if (!Response || !Response->PropValue("Status").empty()) return;
  Response->SetPropValue("Status", Word);
  Response->SetPropValue("Message", Message);
}

// Find looks the name up without creating it, so a name taken from a request never adds an empty
// node under "Plugins".
TTree* FindPlugin(TTree* Plugins, std::string_view Name) {
  TTree* node = nullptr;
  return Plugins->Children().Find(Name, node) ? node : nullptr;
}

}  // namespace

// ---- TPlugin ----

TPlugin::TPlugin() : TTree(nullptr) {}

// Name, owner and procedure are set before the init code, because CallProc needs Proc and
// DiscoverAPI needs Owner; an init answer other than PluginOK fails the plug-in.
bool TPlugin::Init(TPlugins* AOwner, TPluginProc AProc) {
  SetName(NewId(false));
  Owner = AOwner;
  Proc = AProc;
  int32_t size = 0;
  int32_t result = PluginNotHandled;
  if (!CallProc(PluginCodeInit, nullptr, size, result) || result != PluginOK) return false;
  return DiscoverAPI();
}

void TPlugin::Done() {
  if (Proc) {
    int32_t size = 0;
    int32_t result = PluginNotHandled;
    CallProc(PluginCodeFinish, nullptr, size, result);
  }
  Owner = nullptr;
  Proc = nullptr;
}

bool TPlugin::DiscoverAPI() {
  // Execute is virtual, so for the built-in plug-in discovery runs ExecuteDoc; each child of the
  // answer's "API" names an interface, and this plug-in is attached under the owner's "API" node
  // of that name.
  TXmlDoc query(kPluginApiRequest);
  TXmlDoc answer;
  const bool ok = Execute(query, &answer);
  if (ok && Owner) {
    TXmlDoc* api = answer.GetNode("API");
    TTree* index = Owner->Child("API");
    for (int i = 0; i < api->NodeCount(); ++i) index->Child(api->GetNodeByIndex(i)->Name())->AttachChild(this);
  }
  return ok;
}

bool TPlugin::CallProc(int32_t Code, char* Data, int32_t& Size, int32_t& Result, TXmlDoc* Response) {
  // The reset makes a procedure that never writes Result read as not handled, which
  // PluginResultValid rejects.
  Result = PluginNotHandled;
  try {
    if (!Proc) throw std::runtime_error("the plug-in has no procedure");
    Proc(Code, Data, &Size, &Result);
  } catch (const std::exception& e) {
    Child("Errors")->AddChild("E")->Prop("Message")->SetAsString(e.what());
    SetStatus(Response, "PluginProcError", e.what());
    return false;
  }
  if (!PluginResultValid(Result)) {
    // In 64 bits: the lowest 32-bit result has no 32-bit negation.
    const std::string code = Int64ToText(-int64_t{Result});
    Child("Errors")->AddChild("E")->Prop("Code")->SetAsString(code);
    SetStatus(Response, "PluginProcInvalidResponse", code);
    return false;
  }
  return true;
}

// First call: code 101 with the request text, where Size is its length. The procedure returns
// either a status or a handle (1001, say) and sets Size to the stored answer's length; the second
// call passes the handle as the code to fetch it.
bool TPlugin::Execute(TXmlDoc& Request, TXmlDoc* Response) {
  std::string text = Request.XML();
  // The length travels in an int32_t, so a longer text cannot be described to the procedure.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    SetStatus(Response, "FailedToCallPlugin");
    return false;
  }
  int32_t size = static_cast<int32_t>(text.size());
  int32_t result = PluginNotHandled;
  if (!CallProc(PluginCodeExecute, text.data(), size, result, Response)) {
    SetStatus(Response, "FailedToCallPlugin");
    return false;
  }
  // A negative result is a status and nothing was stored; for the host, PluginOK without a handle
  // means the actions left an empty response. Without a Response the answer is never fetched.
  if (result < 0 || !Response) return true;
  // The plug-in's size sizes the buffer: it is held to the protocol's bounds before anything is
  // allocated, and the answer is read only within it.
  if (size < 0 || size > kMaxPluginResponseSize) {
    SetStatus(Response, "WrongPluginResponse");
    return false;
  }
  const int32_t expected = size;
  // One byte more than claimed, for the NUL that the fetch writes after the text.
  std::string buffer(static_cast<size_t>(expected) + 1, '\0');
  int32_t fetched = PluginNotHandled;
  if (!CallProc(result, buffer.data(), size, fetched, Response)) {
    SetStatus(Response, "FailedToGetPluginResponse");
    return false;
  }
  if (fetched != PluginOK) {
    SetStatus(Response, "WrongPluginResponse");
    return false;
  }
  // strnlen stops at the first NUL within the claimed length, so an answer shorter than claimed is
  // not padded with zero bytes.
  Response->SetXML(std::string_view(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(expected))));
  return true;
}

// ---- TPluginBuiltin ----

void TPluginBuiltin::Done() {
  DetachParents();
  TPlugin::Done();
}

bool TPluginBuiltin::Execute(TXmlDoc& Request, TXmlDoc* Response) { return ExecuteDoc(Request, Response); }

// ---- TPlugins ----

TPlugins::TPlugins() : TTree(nullptr) {
  Child("Plugins");
  Child("API");
}

std::string TPlugins::AddBuiltin() {
  // The manager owns the plug-in only once it is attached under "Plugins"; on failure or exception
  // it is freed here.
  TPluginBuiltin* plugin = new TPluginBuiltin;
  try {
    if (plugin->Init(this, HostProc)) {
      Child("Plugins")->AttachChild(plugin);
      return plugin->Name();
    }
  } catch (...) {
    plugin->Free();
    throw;
  }
  plugin->Free();
  return {};
}

bool TPlugins::Execute(std::string_view Name, TXmlDoc& Request, TXmlDoc* Response) {
  // A node under "Plugins" that is not a TPlugin counts as not found.
  if (auto* plugin = dynamic_cast<TPlugin*>(FindPlugin(Child("Plugins"), Name)))
    return plugin->Execute(Request, Response);
  if (Response) Response->SetPropValue("Status", "PluginNotFound");
  return false;
}

void TPlugins::UnloadAll() {
  TTree* plugins = Child("Plugins");
  while (plugins->Count(0) > 0) {
    TTree* node = plugins->Child(0);
    auto* plugin = dynamic_cast<TPlugin*>(node);
    // The loop always reads child 0, so a stray node is removed to let the loop move on.
    if (!plugin) {
      plugins->RemoveChild(node);
      continue;
    }
    plugin->Done();
    // Freeing detaches it from every list it is still in.
    plugin->Free();
  }
}

// Unloading before destruction lets each plug-in receive its finish code through Done.
void TPlugins::BeforeDestruction() { UnloadAll(); }

// ---- the plug-in form ----

bool CallBuiltinPlugin(TXmlDoc& Request, TXmlDoc& Response) {
  // The holder frees the manager when the call returns, so the built-in plug-in is unloaded after
  // each request.
  TTreeHolder<TPlugins> plugins(new TPlugins);
  const std::string name = plugins->AddBuiltin();
  return !name.empty() && plugins->Execute(name, Request, &Response);
}

std::string EncodePlugin(std::string_view Stream) {
  // Only the text before the first NUL is read as the request.
  Stream = Stream.substr(0, Stream.find('\0'));
  TXmlDoc doc;
  // Both documents are children of doc and live only as long as it does.
  TXmlDoc* request = doc.New("");
  TXmlDoc* response = doc.New("Response");
  request->SetXML(Stream);
  return CallBuiltinPlugin(*request, *response) ? response->XML() : std::string();
}

void InstallPluginForm() { InstallEncodeForm(etPlugin, EncodePlugin, nullptr); }

}  // namespace qv
