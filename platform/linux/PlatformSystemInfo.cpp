/*
 * Reads facts about the host for the platform layer: files and folder listings below a root, link
 * targets, file system sizes, the environment, network interfaces, host and machine names, the
 * locale and the folder of a loaded module. File reads refuse anything that is not a regular file
 * and anything over a maximum size. Each folder's size is asked for on a detached thread that is
 * shared while it runs, so a hung mount blocks only that thread and callers wait no longer than
 * their timeout; SetVolumeProbe can replace the function asked. Environment strings, interface
 * names and the host name pass through Utf8ToAnsi.
 */
#include "platform/PlatformSystemInfo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/PlatformLocale.h"

extern char** environ;

namespace qv::platform {

namespace fs = std::filesystem;

// Paths are put together as text here: the C++ library's own functions that make or grow a path
// (operator/=, relative_path, parent_path, read_symlink, weakly_canonical) allocate its text with the
// process's operator new, not this library's, and that text would be freed by this library.
namespace {

// Joins Root and Relative with exactly one slash, dropping leading slashes of Relative and
// treating an empty Root as "/": Root "/mnt/x" with "/etc/os-release" gives
// "/mnt/x/etc/os-release", and with "" or "/" gives "/mnt/x/".
std::string Below(const std::string& Root, std::string_view Relative) {
  std::string path = Root.empty() ? "/" : Root;
  if (path.back() != '/') path += '/';
  const size_t start = Relative.find_first_not_of('/');
  if (start != std::string_view::npos) path += Relative.substr(start);
  return path;
}

// The last part of a path ("" when it ends with "/").
std::string LastPart(std::string_view Path) {
  const size_t slash = Path.rfind('/');
  return std::string(slash == std::string_view::npos ? Path : Path.substr(slash + 1));
}

// What the link Path names; nullopt when Path is no link or cannot be read.
std::optional<std::string> LinkTarget(const std::string& Path) {
  // The buffer grows 256, 1024, 4096 and so on up to 1 MiB; a result that fills the buffer may be
  // cut short, so only a shorter one is taken, and a target longer than that gives nullopt.
  for (size_t size = 256; size <= (size_t{1} << 20); size *= 4) {
    std::string target(size, '\0');
    const ssize_t n = ::readlink(Path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadSystemFile(const std::string& Root, std::string_view Relative, size_t MaxSize) {
  const std::string path = Below(Root, Relative);
  // O_NONBLOCK keeps open from waiting on a FIFO before the regular-file check turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // A file over MaxSize gives nullopt rather than a prefix; exactly MaxSize bytes are still
    // accepted.
    if (text.size() + size_t(n) > MaxSize) {
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

std::vector<std::string> SystemFolderFiles(const std::string& Root, std::string_view Relative, std::string_view Suffix,
                                           size_t MaxCount) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error opening the folder or stepping to the next entry ends the listing with the names
  // gathered so far.
  for (fs::directory_iterator it(Below(Root, Relative), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Hidden names, names without Suffix and entries that are not regular files after following
    // links are skipped.
    if (name.empty() || name[0] == '.' || !name.ends_with(Suffix) || !it->is_regular_file(ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  // Sorting comes before trimming, so the first MaxCount names in order are kept.
  if (names.size() > MaxCount) names.resize(MaxCount);
  return names;
}

bool IsSystemFolder(const std::string& Root, std::string_view Relative) {
  std::error_code ec;
  return fs::is_directory(Below(Root, Relative), ec);
}

std::vector<std::pair<std::string, std::string>> ReadLinkFolder(const std::string& Root, std::string_view Relative) {
  std::vector<std::pair<std::string, std::string>> links;
  std::error_code ec;
  for (fs::directory_iterator it(Below(Root, Relative), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // Each link is paired with only the last part of its target, e.g. a link "x" to
    // "../lib/y.service" gives ("x", "y.service"); links that cannot be read are left out.
    const std::optional<std::string> target = LinkTarget(it->path().native());
    if (!target) continue;
    links.emplace_back(it->path().filename().string(), LastPart(*target));
  }
  std::sort(links.begin(), links.end());
  return links;
}

namespace {

// Shared by the query thread and every caller waiting on it: Stats and Answered are set once under
// Lock, and Done wakes the waiters.
struct TVolumeQuery {
  std::mutex Lock;
  std::condition_variable Done;
  bool Answered = false;
  std::optional<TVolumeStats> Stats;
};

std::optional<TVolumeStats> FileSystemStats(const std::string& Folder) {
  struct statvfs st{};
  if (::statvfs(Folder.c_str(), &st) != 0) return std::nullopt;
  return TVolumeStats{st.f_frsize, st.f_blocks, st.f_bavail, st.f_namemax, st.f_flag, st.f_fsid};
}

// Never destroyed: a query thread may still hang on a dead mount when the process ends.
std::mutex& gQueriesLock = *new std::mutex;
std::map<std::string, std::shared_ptr<TVolumeQuery>>& gPendingQueries =
    *new std::map<std::string, std::shared_ptr<TVolumeQuery>>;
TVolumeProbe& gVolumeProbe = *new TVolumeProbe;

// The query of a folder, started on a thread of its own (a hung mount blocks that thread, not the
// caller), or the one still running for it.
std::shared_ptr<TVolumeQuery> StartQuery(const std::string& Folder) {
  std::lock_guard<std::mutex> guard(gQueriesLock);
  // A folder already being asked about returns the running query, so repeated calls on a hung
  // mount start no further threads.
  if (auto pending = gPendingQueries.find(Folder); pending != gPendingQueries.end()) return pending->second;
  auto query = std::make_shared<TVolumeQuery>();
  // The probe is copied under the lock, so a later SetVolumeProbe leaves a running query alone; an
  // empty probe means statvfs.
  const TVolumeProbe probe = gVolumeProbe ? gVolumeProbe : TVolumeProbe(FileSystemStats);
  try {
    std::thread([query, Folder, probe] {
      std::optional<TVolumeStats> stats;
      try {
        // An exception from the probe leaves Stats empty, which waiters see as an unknown size.
        stats = probe(Folder);
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> pendingGuard(gQueriesLock);
        // Only this query's own entry is erased, matched by pointer, and before the answer is
        // posted, so a later call for the folder starts a fresh query.
        if (auto pending = gPendingQueries.find(Folder); pending != gPendingQueries.end() && pending->second == query)
          gPendingQueries.erase(pending);
      }
      std::lock_guard<std::mutex> answerGuard(query->Lock);
      query->Stats = stats;
      query->Answered = true;
      query->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // Set without the lock: no thread or map holds this query yet.
    query->Answered = true;  // no thread: the folder's size stays unknown
    return query;
  }
  // gQueriesLock is still held here, so the thread's erase cannot run before this entry exists.
  gPendingQueries.emplace(Folder, query);
  return query;
}

}  // namespace

std::vector<std::optional<TVolumeStats>> VolumeStatsOf(const std::vector<std::string>& Folders, int TimeoutMs) {
  std::vector<std::shared_ptr<TVolumeQuery>> queries;
  queries.reserve(Folders.size());
  for (const std::string& folder : Folders) queries.push_back(StartQuery(folder));
  // One deadline covers all folders, so the whole call waits at most TimeoutMs rather than that
  // much per folder; a negative timeout counts as 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  std::vector<std::optional<TVolumeStats>> answers;
  answers.reserve(queries.size());
  for (const auto& query : queries) {
    std::unique_lock<std::mutex> guard(query->Lock);
    // An unanswered query gives nullopt but keeps running, and a later call for the same folder
    // joins it.
    if (query->Done.wait_until(guard, deadline, [&] { return query->Answered; }))
      answers.push_back(query->Stats);
    else
      answers.emplace_back(std::nullopt);
  }
  return answers;
}

void SetVolumeProbe(TVolumeProbe Probe) {
  std::lock_guard<std::mutex> guard(gQueriesLock);
  gVolumeProbe = std::move(Probe);
}

std::vector<std::string> EnvironmentStrings() {
  std::vector<std::string> list;
  // environ may be null; reading stops at the first null entry.
  for (char** entry = environ; entry && *entry; ++entry) list.push_back(Utf8ToAnsi(*entry));
  return list;
}

std::vector<TInterfaceAddress> InterfaceAddresses() {
  std::vector<TInterfaceAddress> list;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return list;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name) continue;
    TInterfaceAddress item;
    item.Interface = Utf8ToAnsi(a->ifa_name);
    char text[INET6_ADDRSTRLEN] = {};
    // Family 0 marks a link-layer entry whose Address holds raw hardware bytes, at most 8;
    // families 4 and 6 hold text addresses, and only IPv4 entries get a mask.
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      item.Family = 0;
      item.Address.assign(reinterpret_cast<const char*>(ll->sll_addr), std::min<size_t>(ll->sll_halen, 8));
    } else if (a->ifa_addr->sa_family == AF_INET) {
      item.Family = 4;
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      item.Address = text;
      if (a->ifa_netmask) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, text, sizeof text);
        item.Mask = text;
      }
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      item.Family = 6;
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
      item.Address = text;
    } else {
      // Entries of any other family are skipped.
      continue;
    }
    list.push_back(std::move(item));
  }
  ::freeifaddrs(all);
  return list;
}

std::string HostName() {
  char name[256] = {};
  // One byte is held back so the name stays terminated even when gethostname truncates without a
  // terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return Utf8ToAnsi(name);
}

std::string MachineName() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  return u.machine;
}

std::string EnvironmentLocale() {
  // LC_ALL wins over LC_CTYPE, which wins over LANG, as in the C library's own lookup; an empty
  // value counts as unset.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

std::optional<std::string> ModuleFolder(const void* Address) {
  Dl_info info{};
  // dladdr finds the loaded module whose mapping holds Address.
  if (::dladdr(Address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return std::nullopt;
  // The module's own file with every link resolved; for a file gone since it was loaded, its folder.
  char* resolved = ::realpath(info.dli_fname, nullptr);
  std::string file;
  if (resolved) {
    file = resolved;
    std::free(resolved);
  } else {
    const std::string_view name(info.dli_fname);
    const size_t slash = name.rfind('/');
    // The folder part is resolved instead: "lib/x.so" resolves "lib", "/x.so" resolves "/" because
    // the slash sits at 0, and a bare name resolves ".".
    char* folder = ::realpath(slash == std::string_view::npos ? "." : std::string(name.substr(0, slash ? slash : 1)).c_str(), nullptr);
    if (!folder) return std::nullopt;
    file = std::string(folder) + "/" + LastPart(name);
    std::free(folder);
  }
  // The result keeps its trailing slash: "/opt/app/lib/x.so" gives "/opt/app/lib/".
  return file.substr(0, file.rfind('/') + 1);
}

}  // namespace qv::platform
