// Stores: folders of the program-data tree, one per location and name, and the collections read
// from them.
#include <array>
#include <optional>

#include "platform/certstore/PlatformCertStoreParts.h"
#include "platform/PlatformDirectory.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"

namespace qv::platform {
namespace certstore_detail {

// These are the canonical spellings that store folders are named with.
constexpr std::array<const char*, 4> kStoreNames = {"MY", "ROOT", "CA", "Other People"};

// An empty name means "MY". Matching ignores case and returns the canonical spelling, so "root"
// gives "ROOT". An unknown name gives nullopt.
std::optional<std::string> CanonicalStoreName(std::string_view name) {
  if (name.empty()) return std::string("MY");
  for (const char* known : kStoreNames)
    if (EqualTextIgnoreCase(name, known)) return std::string(known);
  return std::nullopt;
}

const char* LocationFolder(int location) {
  if (location == kStoreLocationUser) return "CurrentUser";
  if (location == kStoreLocationMachine) return "LocalMachine";
  // A location other than the user's or the machine's has no folder.
  return nullptr;
}

int LocationOfFolder(std::string_view folder) {
  if (folder == "CurrentUser") return kStoreLocationUser;
  if (folder == "LocalMachine") return kStoreLocationMachine;
  // The result is 0 for an unknown folder name.
  return 0;
}

namespace {

std::string StoresRoot() {
  std::string root = KnownFolderPath(17).value_or("C:\\ProgramData\\");
  // A trailing backslash is added when missing, so "C:\ProgramData" gives
  // "C:\ProgramData\CertificateStores\".
  if (root.empty() || root.back() != '\\') root += '\\';
  return root + "CertificateStores\\";
}

}  // namespace

std::string MappedStoreFolder(int location, const std::string& name) {
  std::string folder = CertStoreFolder(location, name);
  // When FullWindowsPath fails, the folder cannot be used and the call raises E_ACCESSDENIED.
  if (!FullWindowsPath(folder)) Raise(E_ACCESSDENIED);
  return folder;
}

// The certificates of a store folder, in the order of their file names. A file whose name is not the
// thumbprint of its content is left out, so a name always says what the file holds.
std::vector<std::shared_ptr<CertState>> ReadStore(int location, const std::string& name) {
  const std::string folder = MappedStoreFolder(location, name);
  std::vector<std::shared_ptr<CertState>> certs;
  for (const DirectoryEntry& entry : FindFiles(folder + "*.cer")) {
    // 44 is 40 thumbprint characters plus ".cer". Names of any other form are skipped before they
    // are read.
    if (entry.IsFolder || entry.Name.size() != 44 || !IsThumbprintText(std::string_view(entry.Name).substr(0, 40)))
      continue;
    std::string der;
    if (!ReadWholeFile(folder + entry.Name, der, kMaxCertificateFile)) continue;
    std::shared_ptr<CertState> state = StateOfDer(std::move(der));
    // The name must equal the computed thumbprint plus ".cer" exactly, letter case included.
    if (!state || entry.Name != state->Thumb + ".cer") continue;
    // A ".key" file named by the same thumbprint gives the certificate its key container.
    if (FileExists(folder + state->Thumb + ".key")) state->Container = ContainerOf(location, name, state->Thumb);
    certs.push_back(std::move(state));
  }
  return certs;
}

}  // namespace certstore_detail

using namespace certstore_detail;

std::string CertStoreFolder(int location, std::string_view name) {
  const char* folder = LocationFolder(location);
  const std::optional<std::string> canonical = CanonicalStoreName(name);
  if (!folder || !canonical) Raise(E_INVALIDARG);
  // For example, the user location and "root" give the stores root followed by
  // "CurrentUser\ROOT\". An unknown location or name raises E_INVALIDARG.
  return StoresRoot() + folder + "\\" + *canonical + "\\";
}

// ---- CertCollection ----

Certificate CertCollection::Item(int index) const {
  // Indexes start at 1: Item(1) is items_[0].
  if (index < 1 || index > Count()) Raise(E_INVALIDARG);
  return items_[static_cast<size_t>(index - 1)];
}

CertCollection CertCollection::Find(int findType, std::string_view criteria) const {
  // Only SHA-1 thumbprint searches are supported, and the criteria must be thumbprint text. The
  // comparison ignores letter case.
  if (findType != kFindSha1Hash || !IsThumbprintText(criteria)) Raise(E_INVALIDARG);
  CertCollection found;
  for (const Certificate& item : items_)
    if (item.state_ && EqualTextIgnoreCase(item.state_->Thumb, criteria)) found.items_.push_back(item);
  return found;
}

// ---- CertStore ----

CertStore CertStore::Create() {
  NeedCom();
  CertStore store;
  store.state_ = std::make_shared<certstore_detail::StoreState>();
  return store;
}

void CertStore::Open(int location, std::string_view name, int mode) {
  if (!state_) Raise(E_UNEXPECTED);
  // A name that is no store's names no folder.
  const std::optional<std::string> canonical = CanonicalStoreName(name);
  if (!LocationFolder(location) || !canonical || mode < kStoreOpenReadOnly || mode > kStoreOpenMaximumAllowed)
    Raise(E_INVALIDARG);
  const std::string folder = MappedStoreFolder(location, *canonical);
  // The store is closed before any check that can raise, so a failed Open leaves it closed.
  state_->Open = false;

  bool writable = false;
  bool refused = false;
  // Write access is tried for every mode except read-only. When it fails, kStoreOpenReadWrite
  // raises, and the other modes raise only when folder creation was refused; otherwise they go on
  // read-only.
  if (mode != kStoreOpenReadOnly) {
    writable = CreateFolderTree(folder, FolderMode::Shared, &refused) &&
               CheckFolderAccess(folder, true) == FolderAccess::Granted;
    if (!writable && (refused || mode == kStoreOpenReadWrite)) Raise(E_ACCESSDENIED);
  }
  // A store that is missing reads as empty; one that another account could fill is not read.
  const FolderAccess access = CheckFolderAccess(folder, false);
  // Denied raises, and so does a readable folder that fails TrustFolder. Any other result reads as
  // an empty store. A writable store skips this check.
  if (!writable && (access == FolderAccess::Denied || (access == FolderAccess::Granted && !TrustFolder(folder))))
    Raise(E_ACCESSDENIED);
  state_->Open = true;
  state_->Writable = writable;
  state_->Location = location;
  state_->Name = *canonical;
}

CertCollection CertStore::Certificates() const {
  if (!state_ || !state_->Open) Raise(E_UNEXPECTED);
  CertCollection all;
  // The folder is read again on each call, so a certificate added since Open shows up.
  for (auto& state : ReadStore(state_->Location, state_->Name)) all.items_.push_back(Certificate(std::move(state)));
  return all;
}

void CertStore::Add(const Certificate& certificate) {
  if (!state_ || !state_->Open) Raise(E_UNEXPECTED);
  if (!state_->Writable) Raise(E_ACCESSDENIED);
  const CertState& cert = LoadedState(certificate.state_);
  const std::string folder = MappedStoreFolder(state_->Location, state_->Name);
  // The key file is written before the certificate, from the container that Load or ReadStore set.
  // When the container cannot be opened, access denied raises E_ACCESSDENIED and any other failure
  // raises NTE_BAD_KEYSET.
  if (!cert.Container.empty()) {
    uint32_t error = 0;
    std::shared_ptr<EVP_PKEY> key = OpenContainer(cert.Container, error);
    if (!key) Raise(error == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : NTE_BAD_KEYSET);
    WriteKeyFile(folder, cert.Thumb, key.get());
  }
  // The certificate file is named by its thumbprint, so adding the same certificate again replaces
  // its file.
  if (ReplaceFileContent(folder + cert.Thumb + ".cer", cert.Der, FileAccess::Public) != WriteResult::Written)
    Raise(E_ACCESSDENIED);
}

void CertStore::Close() {
  // Only the flag is cleared, so Open may be called again on the same object.
  if (state_) state_->Open = false;
}

}  // namespace qv::platform
