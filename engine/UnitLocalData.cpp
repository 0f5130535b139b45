/*
 * Finds the data types the host program may receive and hands it the matching signed data files.
 * GrantedDataTypes reads each listed entitlement list, keeps those whose "{0}" value equals the
 * host digest and that verify, and gathers their OID elements. GetEntitledData then walks the
 * signed files once per granted type and copies each verified payload into the response.
 */
#include "engine/UnitLocalData.h"

#include <algorithm>

#include "common/UnitFileUtils.h"
#include "common/UnitListUtils.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"

namespace qv {

std::vector<std::string> GrantedDataTypes() {
  std::vector<std::string> types;
  const std::string host = HostDigest();
  // With no host digest no list can match, so no file is read.
  if (host.empty()) return types;
  TXmlDoc work;
  std::string lists = ListSignedFiles("*.TED");
  while (!lists.empty()) {
    const std::string path = CutToken(lists, ",");
    if (!LoadSignedFile(path, kEntitlementListType, work)) continue;
    const TXmlDoc* payload = GetPayload(work);
    // The digest is compared before verifying, so lists for other hosts are skipped without a
    // signature check.
    if (payload->PropValueAt("{0}", "Value") != host) continue;
    if (!VerifySignedFile(work)) continue;
    const TXmlDoc* granted = payload->Lookup("{1}");
    if (!granted) continue;
    // Only object identifiers are types: any other element of the list grants nothing.
    for (const TXmlDoc* type : granted->Nodes()) {
      const std::string& oid = type->PropValue("Value");
      if (type->Name() != "OID" || oid.empty()) continue;
      // For example, lists granting A,B and then B,C give A,B,C.
      if (std::find(types.begin(), types.end(), oid) == types.end()) types.push_back(oid);
    }
  }
  return types;
}

bool GetEntitledData(TXmlDoc&, TXmlDoc& Response) {
  TXmlDoc work;
  for (const std::string& oid : GrantedDataTypes()) {
    // The file list is built again for each type because CutToken consumes it.
    std::string files = ListSignedFiles("*.*");
    while (!files.empty()) {
      const std::string path = CutToken(files, ",");
      if (!LoadSignedFile(path, oid, work) || !VerifySignedFile(work)) continue;
      TXmlDoc* copy = Response.NewFromClone(GetPayload(work));
      const std::string& loaded = work.PropValue("FileName");
      // "Name" drops the folder part that ExtractFilePath returns, leaving only the file's own
      // name.
      copy->SetPropValue("Name", loaded.substr(ExtractFilePath(loaded).size()));
      copy->SetPropValue("OID", oid);
    }
  }
  return true;
}

}  // namespace qv
