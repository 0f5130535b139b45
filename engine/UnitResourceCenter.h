// The resource center: the document that the engine library may carry as a module resource, and a
// cache of objects that it owns and frees at the end. Made at library start and freed at its end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/UnitTree.h"
#include "common/UnitXmlDoc.h"

namespace qv {

// One resource compiled into this module.
struct TModuleResource {
  std::string_view Type;
  std::string_view Name;
  std::span<const uint8_t> Bytes;
};

// The resources of this module, from a table generated at build time (the engine library carries
// none unless its build names a document).
std::span<const TModuleResource> ModuleResources();
// Names compare ignoring case; none when the module has no such resource.
const TModuleResource* FindModuleResource(std::string_view Type, std::string_view Name);

// The resource document: its text in the zlib-and-base64 form (9), ended by CR LF ".", anything
// after the mark ignored. Doc is left empty when the mark is missing and cleared when the text does
// not decode.
void LoadFromBytes(std::string_view Bytes, TXmlDoc& Doc);

// What the cache owns. A destructor may raise: the cache swallows it and frees the rest.
class TCachedObject {
public:
  virtual ~TCachedObject() noexcept(false) = default;
};

class TResourceCenter : public TTree {
public:
  // Loads the document; no error leaves it.
  TResourceCenter();

  TXmlDoc Doc;

  void Load();
  // Frees every object under "Cache" (each child's value is a TCachedObject*), then the cache nodes.
  void ClearCache();

protected:
  void BeforeDestruction() override;
};

extern TResourceCenter* ResourceCenter;

void InitializeUnitResourceCenter();
void FinalizeUnitResourceCenter();

}  // namespace qv
