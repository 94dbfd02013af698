// The module call service: name checks, where a file is looked for (as given, with missing
// components matched ignoring case, or confined to the module folder), opening it without
// reading it and checking that it is a regular file, loading it through that descriptor with
// dlopen, the entry by dlvsym, the call under the process-wide call lock, the reason of each
// failure, and the report to the observer. Loaded modules stay loaded for the life of the
// process.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <kuota/text.hpp>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "standin/state.hpp"

using namespace kuota;
using namespace kuota::standin;
using namespace kuota::standin::detail;

namespace {

using EntryFn = void (*)();

// A descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One loaded file. Its descriptor stays open while it is loaded (for ever): the loader knows the
// file by the name /proc/PID/fd/N, which must never come to mean another file.
struct Module {
  void* handle = nullptr;
  int fd = -1;
  StringMap<EntryFn> entries;  // by the entry text as given ("NAME@F")
};

// A name that led to a loaded file, and the path it led to.
struct Named {
  Module* module = nullptr;
  std::string path;
};

// Where a name led: a regular file, open (fd, st), at `path`; or a failure and its reason.
struct Found {
  int32_t result = KH_CALL_OK;
  std::string path, reason;
  Fd fd;
  struct stat st {};
};

// The last entry found for each kind of caller ([0] the host program, [1] a module), as one
// host calls the same entries loan after loan.
struct Last {
  bool confined = false;
  std::string file, entry;
  EntryFn fn = nullptr;
  const Named* named = nullptr;
};

// Held for the length of a call; recursive, so that a module may call another on its thread.
// Everything below is used under it.
std::recursive_mutex g_call_mutex;
// Never destroyed: loaded modules outlive every static.
auto& g_modules = *new std::map<std::pair<dev_t, ino_t>, Module*>();  // by device and inode
auto& g_names = *new std::array<StringMap<Named>, 2>();  // [0] as given, [1] in the folder
auto& g_last = *new std::array<Last, 2>();
auto& g_folder = *new std::optional<std::string>();  // as set
auto& g_folder_part = *new std::string();            // as set, ending in '/' unless empty
std::function<void(const ModuleCall&)> g_observer;
// The entries whose calls are in progress on this thread, outermost first. An entry is not
// called again while it runs: a module named as its own salary module would recurse until the
// stack is gone.
thread_local std::vector<EntryFn> t_running;

void forget_names() {
  for (auto& n : g_names) n.clear();
  g_last = {};
}

std::string quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  q += s;
  q += '"';
  return q;
}

// `s` with every control byte written as \xNN, so that a reason is safe to show.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

Found failure(int32_t result, std::string reason) {
  Found f;
  f.result = result;
  f.reason = std::move(reason);
  return f;
}

bool has_separator(std::string_view s) {
  return s.find_first_of("/\\") != std::string_view::npos;
}

// Splits "NAME@VERSION" at its last '@'; false when either part is empty or holds a separator.
bool split_entry(std::string_view entry, std::string& name, std::string& version) {
  const size_t at = entry.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view n = entry.substr(0, at), v = entry.substr(at + 1);
  if (n.empty() || v.empty() || has_separator(n) || has_separator(v)) return false;
  name = n;
  version = v;
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool same_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The entries of the open folder `dir` whose names match `name` ignoring ASCII case, in byte
// order; nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> matches_in(int dir, std::string_view name) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);  // closedir() closes it
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != ".." && same_ascii_case(n, name)) found.emplace_back(n);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Opens `name` under the folder `dir` (AT_FDCWD: the current directory) without reading it
// (O_PATH: a FIFO or a device is never opened) and checks that it is a regular file. `path`
// names the file in the result.
Found open_regular(int dir, const char* name, std::string path) {
  Found f;
  f.path = std::move(path);
  f.fd = Fd(::openat(dir, name, O_PATH | O_CLOEXEC));
  if (!f.fd || ::fstat(f.fd.get(), &f.st) != 0) {
    const int e = errno;
    f.result = e == ENOENT || e == ENOTDIR ? KH_CALL_NO_FILE : KH_CALL_NOT_LOADABLE;
    f.reason = f.path + ": " + std::strerror(e);
    f.fd = Fd();
  } else if (!S_ISREG(f.st.st_mode)) {
    f.result = KH_CALL_NOT_LOADABLE;
    f.reason = f.path + " is not a regular file (it is " + kind_of(f.st.st_mode) + ")";
    f.fd = Fd();
  }
  return f;
}

// No entry of the folder `dir` ("": the current directory) matches `name`.
Found no_match(const std::string& dir, std::string_view name) {
  return failure(KH_CALL_NO_FILE,
                 "nothing in " + (dir.empty() ? std::string("the current folder") : quoted(dir)) +
                     " matches " + quoted(name) + ", ignoring case");
}

// `file` relative to the current directory as it exists, else with each missing component
// matched ignoring ASCII case (the first match in byte order).
Found resolve_as_given(const std::string& file) {
  if (exists(file)) return open_regular(AT_FDCWD, file.c_str(), file);
  std::string path = file.front() == '/' ? "/" : "";
  size_t i = 0;
  while (i < file.size()) {
    size_t j = file.find('/', i);
    if (j == std::string::npos) j = file.size();
    const std::string_view part(file.data() + i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    const std::string dir = path;
    if (!path.empty() && path.back() != '/') path += '/';
    const std::string as_given = path + std::string(part);
    if (part == "." || part == ".." || exists(as_given)) {
      path = as_given;
      continue;
    }
    Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto m = d ? matches_in(d.get(), part) : std::nullopt;
    if (!m || m->empty()) return no_match(path, part);
    path += m->front();
  }
  return open_regular(AT_FDCWD, path.c_str(), path);
}

// `file` confined to the module folder `folder` (as set, ending in '/' unless empty): its folder
// part must be that folder ignoring ASCII case; its file name must match exactly one entry of
// the folder ignoring ASCII case.
Found resolve_in_folder(std::string_view file, const std::string& folder) {
  const size_t slash = file.rfind('/');
  const std::string_view part = slash == std::string_view::npos ? "" : file.substr(0, slash + 1);
  const std::string_view name = file.substr(part.size());
  if (!same_ascii_case(part, folder))
    return failure(KH_CALL_REFUSED,
                   quoted(file) + " is outside the module folder " + quoted(folder));
  if (name.empty() || name == "." || name == "..")
    return failure(KH_CALL_REFUSED, quoted(file) + " names no file in the module folder");
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto m = dir ? matches_in(dir.get(), name) : std::nullopt;
  if (!m)
    return failure(KH_CALL_NO_FILE, "the module folder " + quoted(folder) +
                                        " cannot be read: " + std::strerror(errno));
  if (m->empty()) return no_match(folder, name);
  if (m->size() > 1) {
    std::string all;
    for (const std::string& n : *m) all += (all.empty() ? "" : ", ") + quoted(n);
    return failure(KH_CALL_REFUSED, quoted(name) + " is ambiguous in the module folder " +
                                        quoted(folder) + ": it matches " + all);
  }
  return open_regular(dir.get(), m->front().c_str(), folder + m->front());
}

Found resolve(std::string_view file, bool confined) {
  if (file.empty() || file.find('\0') != std::string_view::npos)
    return failure(KH_CALL_REFUSED,
                   file.empty() ? "the file name is empty" : "the file name holds a NUL byte");
  if (confined) return resolve_in_folder(file, g_folder_part);
  return resolve_as_given(std::string(file));
}

// The name the loader is given for an open file: its descriptor, so that what was checked is
// what is loaded. /proc/PID/fd/N rather than /proc/self/fd/N, so that a debugger or a
// symbolizer in another process can open the module by the name the loader gives it; either
// only when it leads to the same file (a /proc of another PID namespace would not); the path
// itself where /proc is missing.
std::string loader_name(const Found& f) {
  const std::string fd = "/fd/" + std::to_string(f.fd.get());
  for (const std::string& name : {"/proc/" + std::to_string(::getpid()) + fd, "/proc/self" + fd}) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && st.st_dev == f.st.st_dev && st.st_ino == f.st.st_ino)
      return name;
  }
  return f.path.find('/') == std::string::npos ? "./" + f.path : f.path;
}

// The module of the open file `f`, loaded now when it is not yet; nullptr, with f's result and
// reason set, when the loader refuses it.
Module* load(Found& f) {
  const auto key = std::pair(f.st.st_dev, f.st.st_ino);
  if (const auto it = g_modules.find(key); it != g_modules.end()) return it->second;
  const std::string name = loader_name(f);
  ::dlerror();
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    std::string why = e ? e : "the loader refused it";
    for (size_t at = 0; (at = why.find(name, at)) != std::string::npos; at += f.path.size())
      why.replace(at, name.size(), f.path);
    f.result = KH_CALL_NOT_LOADABLE;
    f.reason = std::move(why);
    return nullptr;
  }
  auto* m = new Module{handle, f.fd.release(), {}};
  g_modules.emplace(key, m);
  return m;
}

// Finds `entry` of `file` for a caller of kind `slot` (0 the host program, 1 a module),
// resolving and loading the file when the name is new. KH_CALL_OK with `fn` and `named` set, or
// a KH_CALL_* code with `reason` set.
int32_t find_entry(std::string_view file, std::string_view entry, int slot, EntryFn& fn,
                   const Named*& named, std::string& reason) {
  const bool confined = slot == 1 && g_folder.has_value();
  Last& last = g_last[static_cast<size_t>(slot)];
  if (last.fn && last.confined == confined && last.file == file && last.entry == entry) {
    fn = last.fn;
    named = last.named;
    return KH_CALL_OK;
  }
  std::string name, version;
  if (!split_entry(entry, name, version)) {
    reason = "the entry " + quoted(entry) + " is not of the form NAME@F";
    return KH_CALL_REFUSED;
  }
  StringMap<Named>& names = g_names[confined];
  auto it = names.find(file);
  if (it == names.end()) {
    Found f = resolve(file, confined);
    Module* m = f.result == KH_CALL_OK ? load(f) : nullptr;
    if (!m) {
      reason = std::move(f.reason);
      return f.result;
    }
    it = names.emplace(std::string(file), Named{m, std::move(f.path)}).first;
  }
  Module& m = *it->second.module;
  if (const auto e = m.entries.find(entry); e != m.entries.end()) {
    fn = e->second;
  } else {
    ::dlerror();
    void* sym = ::dlvsym(m.handle, name.c_str(), version.c_str());
    if (!sym) {
      ::dlerror();
      reason = it->second.path + " has no entry " + quoted(entry) + " (no symbol " + name +
               " at version node " + version + ")";
      return KH_CALL_NO_ENTRY;
    }
    fn = reinterpret_cast<EntryFn>(sym);
    m.entries.emplace(entry, fn);
  }
  named = &it->second;
  last.confined = confined;
  last.file.assign(file);  // into the room the last name left
  last.entry.assign(entry);
  last.fn = fn;
  last.named = named;
  return KH_CALL_OK;
}

}  // namespace

void standin::set_module_folder(std::optional<std::string> folder) {
  const std::lock_guard lock(g_call_mutex);
  g_folder = std::move(folder);
  g_folder_part = g_folder.value_or("");
  if (!g_folder_part.empty() && g_folder_part.back() != '/') g_folder_part += '/';
  forget_names();
}

const std::optional<std::string>& standin::module_folder() {
  return g_folder;
}

ModuleLookup standin::resolve_module(std::string_view file) {
  const std::lock_guard lock(g_call_mutex);
  const bool confined = g_folder.has_value();
  ModuleLookup r;
  if (const auto it = g_names[confined].find(file); it != g_names[confined].end()) {
    r.path = it->second.path;
  } else {
    const Found f = resolve(file, confined);
    r.result = f.result;
    if (f.result == KH_CALL_OK)
      r.path = f.path;
    else
      r.reason = printable(f.reason);
  }
  return r;
}

ModuleLookup standin::load_module(std::string_view file, std::string_view entry) {
  const std::lock_guard lock(g_call_mutex);
  ModuleLookup r;
  EntryFn fn = nullptr;
  const Named* named = nullptr;
  std::string reason;
  r.result = find_entry(file, entry, 1, fn, named, reason);
  if (r.result == KH_CALL_OK)
    r.path = named->path;
  else
    r.reason = printable(reason);
  return r;
}

void standin::set_module_call_observer(std::function<void(const ModuleCall&)> observer) {
  g_observer = std::move(observer);
}

void detail::reset_module_calls() {
  const std::lock_guard lock(g_call_mutex);
  g_observer = nullptr;
  g_folder.reset();
  g_folder_part.clear();
  forget_names();
  thread_state().call_failure.clear();
}

extern "C" int32_t kh_call_module(const char* file, const char* entry) {
  const std::lock_guard lock(g_call_mutex);
  ThreadState& t = thread_state();
  const int depth = t.call_depth;
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{++t.call_depth};
  if (depth == 0) t.call_failure.clear();

  ModuleCall* report = nullptr;
  if (g_observer) {
    while (t.call_reports.size() <= static_cast<size_t>(depth)) t.call_reports.emplace_back();
    report = &t.call_reports[static_cast<size_t>(depth)];
    report->file.assign(file ? file : "");
    report->entry.assign(entry ? entry : "");
    report->depth = depth;
    std::copy_n(DICNOM_GLO_F_INICIAL, 4, report->f_inicial.begin());
    std::copy_n(DICNOM_GLO_F_FINAL, 4, report->f_final.begin());
    report->moneda.assign(text::cstring(DICNOM_GLO_MONEDA));
  }

  int32_t result = KH_CALL_REFUSED;
  std::string reason;
  EntryFn fn = nullptr;
  const Named* named = nullptr;
  if (!file || !entry)
    reason = !file ? "no file name" : "no entry name";
  else
    result = find_entry(file, entry, depth > 0 ? 1 : 0, fn, named, reason);
  if (result == KH_CALL_OK &&
      std::find(t_running.begin(), t_running.end(), fn) != t_running.end()) {
    result = KH_CALL_REFUSED;
    reason = quoted(entry) + " is already running on this thread";
  }
  if (result == KH_CALL_OK) {
    t_running.push_back(fn);
    fn();
    t_running.pop_back();
  } else {
    t.call_failure = printable(reason);
  }

  if (report && g_observer) {
    report->result = result;
    if (result == KH_CALL_OK)
      report->reason.clear();
    else
      report->reason = t.call_failure;
    g_observer(*report);
  }
  return result;
}
