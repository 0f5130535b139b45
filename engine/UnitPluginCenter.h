// The plug-in manager: plug-ins that speak the procedure protocol of UnitPluginCore, called by name
// and indexed by the interfaces they announce. The only plug-in of the system is the built-in one,
// which runs the registered actions directly; none is ever loaded from a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitTree.h"
#include "engine/UnitPluginCore.h"

namespace qv {

class TXmlDoc;
class TPlugins;

// The request that asks a plug-in for the interfaces it offers (children of its answer's "API").
inline constexpr std::string_view kPluginApiRequest = "1.3.6.1.4.1.47213.3.1.2.1.1.1.1";

// A plug-in's answer to the execute code may claim at most this many bytes.
inline constexpr int32_t kMaxPluginResponseSize = int32_t{64} << 20;

class TPlugin : public TTree {
public:
  TPlugin();

  TPlugins* Owner = nullptr;
  TPluginProc Proc = nullptr;

  // Names the plug-in with a new time-form identifier, initialises the procedure (it must answer
  // PluginOK) and discovers the interfaces it announces.
  bool Init(TPlugins* AOwner, TPluginProc AProc);
  bool DiscoverAPI();
  // Calls the procedure. An exception or an invalid result is recorded as an "E" under "Errors",
  // sets the status of Response (when given) and gives false.
  bool CallProc(int32_t Code, char* Data, int32_t& Size, int32_t& Result, TXmlDoc* Response = nullptr);

  virtual void Done();
  // Sends the request text through the procedure and reads a stored answer into Response. Failures
  // set Response's "Status" and "Message" (the first status of a call wins).
  virtual bool Execute(TXmlDoc& Request, TXmlDoc* Response);
};

// Runs the registry's actions directly, without the text protocol.
class TPluginBuiltin : public TPlugin {
public:
  void Done() override;
  bool Execute(TXmlDoc& Request, TXmlDoc* Response) override;
};

// Children: "Plugins" (by name) and "API" (per announced interface, the plug-ins that announced it).
// Freeing it first unloads all plug-ins.
class TPlugins : public TTree {
public:
  TPlugins();

  // The built-in plug-in's name, '' when it could not be initialised.
  std::string AddBuiltin();
  // False with "Status" "PluginNotFound" when no plug-in bears Name.
  bool Execute(std::string_view Name, TXmlDoc& Request, TXmlDoc* Response);
  void UnloadAll();

protected:
  void BeforeDestruction() override;
};

// Runs the request through a manager of its own holding only the built-in plug-in, freed at once.
bool CallBuiltinPlugin(TXmlDoc& Request, TXmlDoc& Response);

// The plug-in form (16), encoding only: the bytes up to the first NUL are read as a request document
// and answered by the built-in plug-in; the text is the "Response" element's document text, '' when
// the plug-in fails.
std::string EncodePlugin(std::string_view Stream);

// Installs the plug-in form in the codec family (at library start).
void InstallPluginForm();

}  // namespace qv
