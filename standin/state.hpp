// standin/state.hpp: the stand-in host's own state, internal to libkuotahost: the per-thread
// instances (record buffers, files, keys, relation managers, expression registry, last file
// error, module-call depth and last failure), what each thread keeps of the function
// library's answers and of its last position in HSL, and the process-wide file sources. Thread
// rule: a ThreadState is used only by its own thread, reached through thread_state(); the
// process-wide parts are changed only while no module call runs.
#pragma once

#include <kuota/host.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <kuota/records.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "standin/standin.hpp"

// The host.h handles that a module sees only as pointers.
// A file belongs to one thread: it reads into that thread's record buffer and is open while
// that thread's relation manager of it is.
struct kh_file {
  kuota::standin::FileId id;
  unsigned char* record;  // the owning thread's record buffer of the file
  const int* depth;       // the owning thread's open depth of the file
  bool positioned;        // kh_set_position() has placed it
  uint64_t place;         // index of the record the next kh_next() reads
};
struct kh_key {
  kh_file* file;  // the file the key orders, on the same thread
};
struct kh_queue {
  kuota::standin::Entry buffer;  // the single entry buffer
  std::vector<kuota::standin::Entry> entries;
};

namespace kuota::standin::detail {

inline constexpr int kRecords = 6;  // Rec::MSP ... Rec::TNM
inline constexpr int kFiles = 3;    // FileId::EMP ... FileId::TNM

// Token kinds of the DICNOM_* objects; the token's index is the Rec or FileId.
enum Kind : int32_t { kRecordKind = 1, kFileKind = 2, kKeyKind = 3, kRelateKind = 4 };

inline int index(Rec r) {
  return static_cast<int>(r);
}
inline int index(FileId f) {
  return static_cast<int>(f);
}
// The record buffer a file reads into.
inline Rec record_of(FileId f) {
  constexpr Rec kRec[] = {Rec::EMP, Rec::HSL, Rec::TNM};
  return kRec[index(f)];
}

// A relation manager; `base` comes first so that a kh_relate* is a Relate*.
struct Relate {
  kh_relate base;
  FileId id;
  int depth;  // opens in force on this thread
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// The expression evaluator's names. `recent` remembers, per record description, the registry
// slots of its fields, so that binding the same description again needs no hashing. A
// description is known again by its address, its field table and the addresses of its field
// names (the texts behind those addresses are taken not to change). `epoch` counts the binds
// that changed a binding: a description bound again to the same record, with no change since
// its own last bind, has nothing to do.
struct Registry {
  using Slot = StringMap<Binding>::value_type;
  struct Recent {
    const kh_record_desc* desc;
    const kh_field_desc* fields;
    uint32_t count;
    std::vector<const char*> names;  // the fields' names as they were bound
    std::vector<Slot*> slots;        // one per field; nullptr for a field without a name
    void* record = nullptr;          // the record of its last bind
    uint64_t epoch = 0;              // `epoch` of the registry just after its last bind
    bool own = false;                // one of the host's own descriptions, which never change
  };
  static constexpr size_t kRecentCap = 8;  // descriptions remembered; the oldest is replaced
  StringMap<Binding> names;
  std::vector<Recent> recent;
  size_t next_recent = 0;
  uint64_t epoch = 1;  // a Recent made afresh (epoch 0) never counts as up to date
};

// A text that VARCPTGEN gave out, with its conversions to a REAL and to a decimal number once
// they are asked for: the text lives as long as its entry, and is never changed, so the
// conversions of the same text give the same results.
struct ParameterText {
  std::string text;
  bool has_real = false, has_decimal = false;
  double real = 0;
  kh_decimal decimal{};
};

// The calling thread's answers of VARCPTGEN, by concept and parameter name, for the library
// installed (`generation`): each is asked of the library once, as its answers do not change
// while it is installed. A module asks for the same names in the same order on every call,
// so `next` is tried before the names are searched. At most kConceptCap concepts of at most
// kNameCap names each are kept (the oldest concept is dropped); past that, answers go
// through `overflow` and are not kept.
struct ParameterCache {
  static constexpr size_t kConceptCap = 16;
  static constexpr size_t kNameCap = 64;
  struct Name {
    std::string name;
    ParameterText value;
  };
  struct Concept {
    std::string code;
    std::vector<std::unique_ptr<Name>> names;  // each text stays in place as names are added
    size_t next = 0;                           // the name expected next
  };
  uint64_t generation = 0;
  std::vector<std::unique_ptr<Concept>> concepts;
  size_t next_replaced = 0;
  Concept* last = nullptr;  // the concept of the last call
  ParameterText overflow;
  ParameterText* given = nullptr;  // what the last call returned; null after a reset
};

// Where kh_set_position() last placed a file, and for which key: the same key in the same
// source gives the same place, as long as that source is installed (`generation`).
struct LastPosition {
  const kuota::standin::FileSource* source = nullptr;
  uint64_t generation = 0;
  uint64_t place = 0;
  int32_t day = 0;        // HSL: the day number of the key's HSL:Fecha
  uint8_t length = 0;     // of `employee`
  char employee[rec::hsl::Empleado.width];  // HSL: the key's HSL:Empleado, trailing spaces removed
};

struct ThreadState {
  ThreadState();
  // kh_instance(): by the token's kind and index; null for a token of no object.
  static constexpr int kKinds = 5;
  static constexpr int kIndexes = 8;
  void* instances[kKinds][kIndexes] = {};
  alignas(8) std::array<unsigned char, rec::msp::kSize> msp{};
  alignas(8) std::array<unsigned char, rec::cpr::kSize> cpr{};
  alignas(8) std::array<unsigned char, rec::cmp::kSize> cmp{};
  alignas(8) std::array<unsigned char, rec::emp::kSize> emp{};
  alignas(8) std::array<unsigned char, rec::hsl::kSize> hsl{};
  alignas(8) std::array<unsigned char, rec::tnm::kSize> tnm{};
  unsigned char* records[kRecords];  // by Rec
  kh_file files[kFiles];
  kh_key keys[kFiles];
  Relate relates[kFiles];
  int32_t last_error = KH_ERR_NONE;
  Registry registry;
  ParameterCache parameters;
  LastPosition hsl_position;            // of the thread's HSL file
  int call_depth = 0;                   // module calls in progress on this thread
  std::deque<ModuleCall> call_reports;  // by depth; a deque keeps outer reports in place
  std::string call_failure;  // reason of the last failed module call within the host's call
};

// Writes at most cap-1 bytes of `s` and a terminating zero to `out` (nothing when cap is 0);
// returns the length of the whole of `s`.
inline size_t copy_out(std::string_view s, char* out, size_t cap) {
  if (out && cap > 0) {
    const size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
  }
  return s.size();
}

// The calling thread's state, made on first use and freed when the thread ends. libkuotahost is
// loaded with the host program, so the thread's pointer can live in static TLS.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local ThreadState* t_state;
[[gnu::noinline]] ThreadState& make_thread_state();
inline ThreadState& thread_state() {
  if (ThreadState* s = t_state) [[likely]]
    return *s;
  return make_thread_state();
}
// The calling thread's buffers, registry, positions, depths and error back to their start.
void reset_thread_state();

// The installed records of a file; nullptr for an empty file.
const FileSource* file_source(FileId f);
// Counts the installations of files (set_file(), reset()): a place found in one installation
// means nothing in another.
uint64_t files_generation();
// The operations of every relation manager.
extern const kh_relate_ops kRelateOps;
void reset_files();
void reset_library();
void reset_notices();
void reset_module_calls();

}  // namespace kuota::standin::detail
