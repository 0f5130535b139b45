// The action registry of the plug-in host: actions keyed by a request's element name, a store of
// responses waiting to be fetched by handle, and HostProc, which speaks the plug-in procedure
// protocol for the actions of this process. A process global without a lock, used on the thread of
// the engine request.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/UnitTree.h"

namespace qv {

class TXmlDoc;

// Results of the protocol. Statuses run from -2 down to PluginLowestResult; 1 and above are handles
// of stored responses (the host hands out 1001 and above).
inline constexpr int32_t PluginNotHandled = 0;
inline constexpr int32_t PluginOK = -1;
inline constexpr int32_t PluginLowestResult = -1000;

// Procedure codes; every code from PluginCodeFetch up fetches the response stored under it.
inline constexpr int32_t PluginCodeInit = 1;
inline constexpr int32_t PluginCodeFinish = 2;
inline constexpr int32_t PluginCodeExecute = 101;
inline constexpr int32_t PluginCodeFetch = 1000;

// A valid answer is neither "not handled" nor below the lowest status.
constexpr bool PluginResultValid(int32_t Result) { return Result != PluginNotHandled && Result >= PluginLowestResult; }

// The procedure every plug-in exports: code 1 initialise, 2 finish, 101 execute the NUL-terminated
// request text of *Size bytes (out: the stored response's length when a handle is returned), 1000 and
// above copy the response stored under the handle = Code into Data (*Size + 1 bytes).
extern "C" {
using TPluginProc = void (*)(int32_t Code, char* Data, int32_t* Size, int32_t* Result);
}

// The registry, made on first use; its children are "Actions", "Plugs" and "Response".
TTree* GetRegistry();
TTree* EnsureRegistry();
void FreeRegistry();

// An action run for requests of one element name: made as a child of the registry's "Plugs" and
// listed under "Actions\<element name>".
class TPlugAction : public TTree {
public:
  TPlugAction();
  virtual int32_t Execute(TXmlDoc& Request, TXmlDoc& Response);
};

// The registry's procedure.
void HostProc(int32_t Code, char* Data, int32_t* Size, int32_t* Result);

// Runs the actions of the request text's element name. A response with content is stored under a new
// handle, which is returned, and Size becomes its length.
int32_t ExecuteText(std::string_view RequestText, int32_t& Size);

// Copies the response stored under Handle and a NUL to Dest and forgets it, when Size is its length.
// An unknown handle, no Dest or another Size answers PluginNotHandled and writes nothing.
int32_t FetchResponse(int32_t Handle, char* Dest, int32_t Size);

// Runs the actions of the request's element name on the documents themselves (a temporary response
// when Response is none). False when an action answered anything but PluginOK or raised.
bool ExecuteDoc(TXmlDoc& Request, TXmlDoc* Response);

}  // namespace qv
