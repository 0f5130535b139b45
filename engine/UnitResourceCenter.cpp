/*
 * Finds a module resource by type and name, ignoring case, and loads the resource document from
 * it. The text before the end mark is decoded from zlib-and-base64 into Doc, and any decoding
 * error leaves Doc cleared. The "Cache" child holds objects owned by the center, which are deleted
 * before the center is destroyed. A single global instance is created at library start and freed
 * at library end.
 */
#include "engine/UnitResourceCenter.h"

#include <exception>

#include "common/UnitEncode.h"
#include "platform/PlatformLocale.h"

namespace qv {

TResourceCenter* ResourceCenter = nullptr;

namespace {

constexpr std::string_view kResourceType = "RES";
constexpr std::string_view kResourceName = "BAG";
// The text of the document stops where this mark begins.
constexpr std::string_view kEndMark = "\r\n.";

std::string_view AsText(std::span<const uint8_t> Bytes) {
  return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
}

}  // namespace

const TModuleResource* FindModuleResource(std::string_view Type, std::string_view Name) {
  for (const TModuleResource& resource : ModuleResources())
    if (platform::EqualTextIgnoreCase(resource.Type, Type) && platform::EqualTextIgnoreCase(resource.Name, Name))
      return &resource;
  return nullptr;
}

void LoadFromBytes(std::string_view Bytes, TXmlDoc& Doc) {
  // The resource has no terminating NUL: the search stays within its size.
  const size_t end = Bytes.find(kEndMark);
  if (end == std::string_view::npos) return;
  try {
    // A decoding error clears Doc, so a partly set document is never kept.
    Doc.SetXML(DecodeString(Bytes.substr(0, end), etZBase64));
  } catch (const std::exception&) {
    Doc.Clear();
  }
}

TResourceCenter::TResourceCenter() : TTree(nullptr) { Load(); }

void TResourceCenter::Load() {
  const TModuleResource* resource = FindModuleResource(kResourceType, kResourceName);
  if (!resource || resource->Bytes.empty()) return;
  try {
    LoadFromBytes(AsText(resource->Bytes), Doc);
  } catch (const std::exception&) {
    Doc.Clear();
  }
}

void TResourceCenter::ClearCache() {
  if (!HasChild("Cache")) return;
  TTree* cache = Child("Cache");
  for (const auto& entry : cache->Children().Items()) {
    // Held as a full pointer: an object reference never passes through a 32-bit integer.
    auto* object = static_cast<TCachedObject*>(entry.second->AsObject());
    // The node stops pointing at the object before it is deleted, so it never refers to a freed
    // one.
    entry.second->SetAsObject(nullptr);
    try {
      delete object;
    } catch (...) {
    }
  }
  // The nodes are released only after every object has been deleted.
  cache->ReleaseChildren();
}

void TResourceCenter::BeforeDestruction() { ClearCache(); }

void InitializeUnitResourceCenter() {
  // A second call keeps the existing center.
  if (!ResourceCenter) ResourceCenter = new TResourceCenter;
}

void FinalizeUnitResourceCenter() {
  TResourceCenter* center = ResourceCenter;
  // The global is cleared before freeing, so code run during the free never sees a center that is
  // being destroyed.
  ResourceCenter = nullptr;
  if (center) center->Free();
}

}  // namespace qv
