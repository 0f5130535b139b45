/*
 * Keeps the process-wide action registry and speaks the plug-in procedure protocol for it. Actions
 * are created as children of "Plugs" and listed by request element name under "Actions". HostProc
 * maps procedure codes to calls: init and finish, execute, and fetch. ExecuteText runs an
 * element's actions on a parsed request, stores a response that has content under "Response" with
 * a new numeric handle, and returns that handle. FetchResponse copies the stored text out once and
 * forgets it. ExecuteDoc runs the same actions on documents in memory, without storing anything.
 */
#include "engine/UnitPluginCore.h"

#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"

namespace qv {
namespace {

// Built by EnsureRegistry on first use and cleared by FreeRegistry.
TTree* PluginRegistry = nullptr;

// The upper end of the handle counter, which restarts when it gets there.
constexpr int32_t kLargestInteger = std::numeric_limits<int32_t>::max();

// The actions listed for a request name, or none. Looked up without creating: the name comes from
// outside text, and a missing list runs no action anyway.
TTree* ActionsFor(std::string_view Name) {
  TTree* list = nullptr;
  // An empty element name never matches a list.
  if (Name.empty() || !EnsureRegistry()->Child("Actions")->Children().Find(Name, list)) return nullptr;
  return list;
}

// The action at Index of the live list (an action may change the list); none for another node.
TPlugAction* ActionAt(TTree* List, int Index) { return dynamic_cast<TPlugAction*>(List->Child(Index)); }

void SetErrorStatus(TXmlDoc& Response, const std::exception& E) {
  Response.SetPropValue("Status", "Error");
  Response.SetPropValue("Message", E.what());
}

bool HasContent(const TXmlDoc& Doc) {
  // A response with only its name has no content and is not stored.
  return Doc.PropertyCount() > 0 || Doc.NodeCount() > 0 || !Doc.Value().empty();
}

}  // namespace

TTree* EnsureRegistry() {
  if (!PluginRegistry) {
    PluginRegistry = new TTree(nullptr);
    PluginRegistry->Child("Actions");
    PluginRegistry->Child("Plugs");
    PluginRegistry->Child("Response");
  }
  return PluginRegistry;
}

TTree* GetRegistry() { return EnsureRegistry(); }

void FreeRegistry() {
  // The global is cleared before freeing, so a later EnsureRegistry builds a new registry instead
  // of reaching the freed one.
  TTree* registry = PluginRegistry;
  PluginRegistry = nullptr;
  if (registry) registry->Free();
}

// GetRegistry builds the registry when needed, so an action can be created before anything else
// touches it.
TPlugAction::TPlugAction() : TTree(GetRegistry()->Child("Plugs")) {}

// An action that does not override this answers not handled and is skipped by every run.
int32_t TPlugAction::Execute(TXmlDoc&, TXmlDoc&) { return PluginNotHandled; }

void HostProc(int32_t Code, char* Data, int32_t* Size, int32_t* Result) {
  if (!Result) return;
  // Init and finish always succeed for the host.
  if (Code == PluginCodeInit || Code == PluginCodeFinish) {
    *Result = PluginOK;
  } else if (Code == PluginCodeExecute) {
    if (!Data || !Size) {
      *Result = PluginNotHandled;
      return;
    }
    // The text ends at its NUL or at the size given, whichever comes first.
    const size_t length = *Size > 0 ? strnlen(Data, static_cast<size_t>(*Size)) : 0;
    *Result = ExecuteText(std::string_view(Data, length), *Size);
  } else if (Code >= PluginCodeFetch) {
    *Result = Size ? FetchResponse(Code, Data, *Size) : PluginNotHandled;
  } else {
    *Result = PluginNotHandled;
  }
}

int32_t ExecuteText(std::string_view RequestText, int32_t& Size) {
  TXmlDoc request;
  request.SetXML(RequestText);
  TXmlDoc response("Response");
  int32_t result = PluginNotHandled;
  try {
    // A not-handled answer skips the action, PluginOK is noted and the run continues, and any
    // other answer ends the run. Answers 0, -1, -5 give -5; answers 0, -1 give -1; only 0s give 0.
    if (TTree* list = ActionsFor(request.Name())) {
      bool answeredOK = false;
      for (int i = 0; i < list->Count(0); ++i) {
        TPlugAction* action = ActionAt(list, i);
        if (!action) continue;
        const int32_t r = action->Execute(request, response);
        if (r == PluginNotHandled) continue;
        if (r == PluginOK) {
          answeredOK = true;
          continue;
        }
        result = r;
        break;
      }
      // Any other answer ended the run and stands.
      if (result == PluginNotHandled && answeredOK) result = PluginOK;
    }
  } catch (const std::exception& e) {
    SetErrorStatus(response, e);
    // The error response is then stored and fetched like any other answer.
    result = PluginOK;
  }
  if (result == PluginOK && HasContent(response)) {
    std::string text = response.XML();
    // A length the protocol cannot carry is not stored.
    if (text.size() > static_cast<size_t>(kLargestInteger)) return PluginNotHandled;
    TTree* store = EnsureRegistry()->Child("Response");
    int32_t last = store->Prop("Last")->AsInteger();
    // Starting from an empty store, Last is 0, so the first handle is 1001; once the counter
    // reaches the largest int32_t it restarts at 1001.
    if (last < PluginCodeFetch || last == kLargestInteger) last = PluginCodeFetch;
    ++last;
    store->Prop("Last")->SetAsInteger(last);
    // Size is an out value: the caller needs the stored length to size its fetch buffer.
    Size = static_cast<int32_t>(text.size());
    store->Child(IntToText(last))->SetAsString(text);
    result = last;
  }
  return result;
}

int32_t FetchResponse(int32_t Handle, char* Dest, int32_t Size) {
  TTree* stored = nullptr;
  if (!Dest || !EnsureRegistry()->Child("Response")->Children().Find(IntToText(Handle), stored))
    return PluginNotHandled;
  const std::string text = stored->AsString();
  // Size must equal the stored length exactly, and Dest must hold Size + 1 bytes for the NUL.
  if (Size < 0 || static_cast<size_t>(Size) != text.size()) return PluginNotHandled;
  std::memcpy(Dest, text.data(), text.size());
  Dest[text.size()] = '\0';
  // Removed once fetched, so each handle can be read only one time.
  GetRegistry()->Child("Response")->RemoveChild(stored);
  return PluginOK;
}

bool ExecuteDoc(TXmlDoc& Request, TXmlDoc* Response) {
  TXmlDoc scratch;
  // Actions always get a response to write into, even when the caller wants none.
  TXmlDoc& response = Response ? *Response : scratch;
  bool result = true;
  try {
    TTree* list = ActionsFor(Request.Name());
    for (int i = 0; list && i < list->Count(0); ++i) {
      TPlugAction* action = ActionAt(list, i);
      if (!action) continue;
      const int32_t r = action->Execute(Request, response);
      if (r == PluginNotHandled) continue;
      // Unlike ExecuteText, any answer other than not handled or PluginOK makes the result false;
      // with no list, or only not-handled answers, it stays true.
      result = r == PluginOK;
      if (!result) break;
    }
  } catch (const std::exception& e) {
    SetErrorStatus(response, e);
    result = false;
  }
  return result;
}

}  // namespace qv
