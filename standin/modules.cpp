// The module call service: name checks, case-insensitive resolution of the file, loading with
// dlopen, the entry by dlvsym, the call under the process-wide call lock, and the report to
// the observer. Loaded modules stay loaded for the life of the process.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <kuota/text.hpp>
#include <mutex>
#include <vector>

#include "standin/state.hpp"

using namespace kuota;
using namespace kuota::standin;
using namespace kuota::standin::detail;

namespace {

using EntryFn = void (*)();

struct Loaded {
  void* handle = nullptr;
  StringMap<EntryFn> entries;  // by the entry text as given ("NAME@F")
};

// Held for the length of a call; recursive, so that a module may call another on its thread.
std::recursive_mutex g_call_mutex;
// By the file text as given. Never destroyed: loaded modules outlive every static.
StringMap<Loaded>& g_loaded = *new StringMap<Loaded>();
std::function<void(const ModuleCall&)> g_observer;
// The entries whose calls are in progress on this thread, outermost first. An entry is not
// called again while it runs: a module named as its own salary module would recurse until the
// stack is gone.
thread_local std::vector<EntryFn> t_running;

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

// The entry of `dir` whose name matches `name` ignoring ASCII case, the first in byte order.
std::optional<std::string> match_entry(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (same_ascii_case(n, name) && (!best || n < *best)) best = std::string(n);
  }
  ::closedir(d);
  return best;
}

// `file` as it exists, else with each missing component matched case-insensitively.
std::optional<std::string> resolve(const std::string& file) {
  if (exists(file)) return file;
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
    } else if (auto m = match_entry(dir, part)) {
      path += *m;
    } else {
      return std::nullopt;
    }
  }
  return path;
}

// Loads `file` (once) and finds `entry` in it; returns the entry or a KH_CALL_* code.
int32_t find_entry_uncached(const char* file, const char* entry, EntryFn& fn) {
  auto it = g_loaded.find(std::string_view(file));
  if (it != g_loaded.end()) {
    if (const auto e = it->second.entries.find(std::string_view(entry));
        e != it->second.entries.end()) {
      fn = e->second;
      return KH_CALL_OK;
    }
  }
  std::string name, version;
  if (!split_entry(entry, name, version)) return KH_CALL_REFUSED;
  if (it == g_loaded.end()) {
    const auto path = resolve(file);
    if (!path) return KH_CALL_NO_FILE;
    const std::string load = path->find('/') == std::string::npos ? "./" + *path : *path;
    void* handle = ::dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      ::dlerror();
      return KH_CALL_NOT_LOADABLE;
    }
    it = g_loaded.emplace(file, Loaded{handle, {}}).first;
  }
  void* sym = ::dlvsym(it->second.handle, name.c_str(), version.c_str());
  if (!sym) {
    ::dlerror();
    return KH_CALL_NO_ENTRY;
  }
  fn = reinterpret_cast<EntryFn>(sym);
  it->second.entries.emplace(entry, fn);
  return KH_CALL_OK;
}

int32_t find_entry(const char* file, const char* entry, EntryFn& fn) {
  // The entry found last, as one host calls the same entry loan after loan. Under the call
  // lock, as g_loaded is.
  static std::string& last_file = *new std::string();  // never destroyed, as g_loaded
  static std::string& last_entry = *new std::string();
  static EntryFn last_fn = nullptr;
  if (last_fn && last_file == file && last_entry == entry) {
    fn = last_fn;
    return KH_CALL_OK;
  }
  const int32_t r = find_entry_uncached(file, entry, fn);
  if (r == KH_CALL_OK) {
    last_file = file;
    last_entry = entry;
    last_fn = fn;
  }
  return r;
}

}  // namespace

void standin::set_module_call_observer(std::function<void(const ModuleCall&)> observer) {
  g_observer = std::move(observer);
}

void detail::reset_module_calls() {
  g_observer = nullptr;
}

extern "C" int32_t kh_call_module(const char* file, const char* entry) {
  const std::lock_guard lock(g_call_mutex);
  ThreadState& t = thread_state();
  const int depth = t.call_depth;
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{++t.call_depth};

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
  EntryFn fn = nullptr;
  if (file && *file && entry) result = find_entry(file, entry, fn);
  if (result == KH_CALL_OK && std::find(t_running.begin(), t_running.end(), fn) != t_running.end())
    result = KH_CALL_REFUSED;
  if (result == KH_CALL_OK) {
    t_running.push_back(fn);
    fn();
    t_running.pop_back();
  }

  if (report && g_observer) {
    report->result = result;
    g_observer(*report);
  }
  return result;
}
