// The exported host objects (tokens, record descriptions, globals, output queue), the
// per-thread state behind kh_instance(), record clearing and the expression registry.
#include "standin/state.hpp"

#include <cfloat>
#include <cstring>
#include <limits>

using namespace kuota;
using namespace kuota::standin;
using namespace kuota::standin::detail;

namespace {

// The description points at the span's array instead of copying it, so that array must outlive the
// description. Taking the count from the span keeps `field_count` in step with the table.
constexpr kh_record_desc make_desc(const char* name, uint32_t size,
                                   std::span<const kh_field_desc> fields) {
  return {name, size, static_cast<uint32_t>(fields.size()), fields.data()};
}

}  // namespace

extern "C" {

// A token is just a pair of subscripts that kh_instance() uses in the thread's `instances` table.
// The index is relative to the kind: HSL is 4 among the records but 1 among the files, keys and
// relation managers.
const kh_object DICNOM_MSP_RECORD = {kRecordKind, static_cast<int32_t>(Rec::MSP)};
const kh_object DICNOM_CPR_RECORD = {kRecordKind, static_cast<int32_t>(Rec::CPR)};
const kh_object DICNOM_CMP_RECORD = {kRecordKind, static_cast<int32_t>(Rec::CMP)};
const kh_object DICNOM_EMP_RECORD = {kRecordKind, static_cast<int32_t>(Rec::EMP)};
const kh_object DICNOM_HSL_RECORD = {kRecordKind, static_cast<int32_t>(Rec::HSL)};
const kh_object DICNOM_TNM_RECORD = {kRecordKind, static_cast<int32_t>(Rec::TNM)};
const kh_object DICNOM_FILE_EMP = {kFileKind, static_cast<int32_t>(FileId::EMP)};
const kh_object DICNOM_FILE_HSL = {kFileKind, static_cast<int32_t>(FileId::HSL)};
const kh_object DICNOM_FILE_TNM = {kFileKind, static_cast<int32_t>(FileId::TNM)};
const kh_object DICNOM_EMP_EMPLLAVE = {kKeyKind, static_cast<int32_t>(FileId::EMP)};
const kh_object DICNOM_HSL_HSLLLAVE = {kKeyKind, static_cast<int32_t>(FileId::HSL)};
const kh_object DICNOM_TNM_TNMLLAVE = {kKeyKind, static_cast<int32_t>(FileId::TNM)};
const kh_object DICNOM_RELATE_EMP = {kRelateKind, static_cast<int32_t>(FileId::EMP)};
const kh_object DICNOM_RELATE_HSL = {kRelateKind, static_cast<int32_t>(FileId::HSL)};
const kh_object DICNOM_RELATE_TNM = {kRelateKind, static_cast<int32_t>(FileId::TNM)};

const kh_record_desc DICNOM_EMP_RECORD_DESC =
    make_desc("EMP:RECORD", rec::emp::kSize, rec::emp::kFields);
const kh_record_desc DICNOM_HSL_RECORD_DESC =
    make_desc("HSL:RECORD", rec::hsl::kSize, rec::hsl::kFields);
const kh_record_desc DICNOM_TNM_RECORD_DESC =
    make_desc("TNM:RECORD", rec::tnm::kSize, rec::tnm::kFields);
const kh_record_desc DICNOM_MSP_RECORD_DESC =
    make_desc("MSP:RECORD", rec::msp::kSize, rec::msp::kFields);
const kh_record_desc DICNOM_CPR_RECORD_DESC =
    make_desc("CPR:RECORD", rec::cpr::kSize, rec::cpr::kFields);
const kh_record_desc DICNOM_CMP_RECORD_DESC =
    make_desc("CMP:RECORD", rec::cmp::kSize, rec::cmp::kFields);
const kh_record_desc DICNOM_TAB_N_DESC =
    make_desc("TAB_N:RECORD", rec::tab_n::kSize, rec::tab_n::kFields);

unsigned char DICNOM_GLO_F_INICIAL[4];
unsigned char DICNOM_GLO_F_FINAL[4];
char DICNOM_GLO_MONEDA[KH_MONEDA_SIZE];
char DICNOM_GLO_PATHDLL[KH_PATHDLL_SIZE];
double DICNOM_GLO_SALARIO;

kh_queue DICNOM_GLO_TAB_N;

// The pointer stays good across appends, since `buffer` is apart from the growing `entries`.
unsigned char* kh_queue_buffer(kh_queue* queue) {
  return queue ? queue->buffer.data() : nullptr;
}

// Appends a copy of the buffer, so the caller may refill it for the next entry. The buffer is not
// cleared: a field left alone carries over into the next append.
int32_t kh_queue_append(kh_queue* queue) {
  if (!queue) return -1;
  queue->entries.push_back(queue->buffer);
  return 0;
}

}  // extern "C"

namespace {

// The host's own record descriptions: constant, so their fields never change.
constexpr const kh_record_desc* kOwnDescs[] = {
    &DICNOM_EMP_RECORD_DESC, &DICNOM_HSL_RECORD_DESC, &DICNOM_TNM_RECORD_DESC,
    &DICNOM_MSP_RECORD_DESC, &DICNOM_CPR_RECORD_DESC, &DICNOM_CMP_RECORD_DESC,
    &DICNOM_TAB_N_DESC};

}  // namespace

// ---- Per-thread state ---------------------------------------------------------------------

ThreadState::ThreadState()
    : records{msp.data(), cpr.data(), cmp.data(), emp.data(), hsl.data(), tnm.data()} {
  // Built in dependency order: a file holds a pointer to its relation manager's depth, and a key
  // holds a pointer to its file. These point inside the object itself, so a ThreadState must stay
  // at the address where it was constructed.
  for (int i = 0; i < kFiles; ++i) {
    const auto id = static_cast<FileId>(i);
    relates[i] = {{&kRelateOps}, id, 0};
    files[i] = {id, records[index(record_of(id))], &relates[i].depth, false, 0};
    keys[i] = {&files[i]};
  }
  // Keeps the loops below inside the second dimension of `instances`.
  static_assert(kRelateKind < kKinds && kRecords <= kIndexes && kFiles <= kIndexes);
  for (int i = 0; i < kRecords; ++i) instances[kRecordKind][i] = records[i];
  for (int i = 0; i < kFiles; ++i) {
    instances[kFileKind][i] = &files[i];
    instances[kKeyKind][i] = &keys[i];
    instances[kRelateKind][i] = &relates[i].base;
  }
}

// Null means that the thread has no state yet. A plain pointer with constant initialization needs
// no guard on access, and the initial-exec model spares a call to find it, which matters because
// every kh_instance() reads it.
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadState* detail::t_state = nullptr;

namespace {

// Frees the state at thread exit, which the raw pointer `t_state` cannot do. It clears `t_state`
// before the delete so that the pointer never refers to freed memory.
struct StateOwner {
  ThreadState* state = nullptr;
  ~StateOwner() {
    if (t_state == state) t_state = nullptr;
    delete state;
  }
};

}  // namespace

// Call only while `t_state` is null: `owner.state` is overwritten without freeing what it held.
ThreadState& detail::make_thread_state() {
  static thread_local StateOwner owner;
  owner.state = new ThreadState();
  t_state = owner.state;
  return *t_state;
}

// Clears the state in place instead of making a new one, so pointers that kh_instance() has
// already handed out on this thread stay valid. Records become all zero bytes, unlike kh_clear(),
// which fills KH_STRING fields with spaces.
void detail::reset_thread_state() {
  ThreadState& t = thread_state();
  for (int i = 0; i < kRecords; ++i) std::memset(t.records[i], 0, desc(static_cast<Rec>(i)).size);
  for (int i = 0; i < kFiles; ++i) {
    t.files[i].positioned = false;
    t.files[i].place = 0;
    t.relates[i].depth = 0;
  }
  t.last_error = KH_ERR_NONE;
  t.registry.names.clear();
  // Must go together with `names`: each remembered description holds pointers to entries of that
  // container, which the clear above has just destroyed.
  t.registry.recent.clear();
  t.registry.next_recent = 0;
  t.parameters = ParameterCache{};
  t.hsl_position = LastPosition{};
}

namespace {

// kh_instance() on a thread that has no state yet.
[[gnu::noinline]] void* first_instance(const kh_object* object) {
  // Sets `t_state`, so the repeated kh_instance() takes its normal path and does not come back
  // here. Kept out of line so that the common path stays short.
  make_thread_state();
  return kh_instance(object);
}

}  // namespace

extern "C" void* kh_instance(const kh_object* object) {
  if (!object) return nullptr;
  ThreadState* s = t_state;
  if (!s) [[unlikely]]
    return first_instance(object);
  // As unsigned numbers, negative values become huge (-1 is 4294967295), so one upper-bound test
  // per subscript rejects both ends.
  const auto kind = static_cast<uint32_t>(object->kind);
  const auto i = static_cast<uint32_t>(object->index);
  if (kind >= ThreadState::kKinds || i >= ThreadState::kIndexes) return nullptr;
  return s->instances[kind][i];
}

// ---- Records ------------------------------------------------------------------------------

std::span<unsigned char> standin::buffer(Rec r) {
  return {thread_state().records[index(r)], desc(r).size};
}

const kh_record_desc& standin::desc(Rec r) {
  // Must follow the order of Rec, which is the subscript. `kOwnDescs` has a different order and
  // cannot stand in for it.
  static const kh_record_desc* const kDescs[] = {&DICNOM_MSP_RECORD_DESC, &DICNOM_CPR_RECORD_DESC,
                                                 &DICNOM_CMP_RECORD_DESC, &DICNOM_EMP_RECORD_DESC,
                                                 &DICNOM_HSL_RECORD_DESC, &DICNOM_TNM_RECORD_DESC};
  return *kDescs[index(r)];
}

std::span<unsigned char> standin::tab_n_buffer() {
  return DICNOM_GLO_TAB_N.buffer;
}
const std::vector<Entry>& standin::queue_entries() {
  return DICNOM_GLO_TAB_N.entries;
}
void standin::clear_queue() {
  DICNOM_GLO_TAB_N.entries.clear();
}

const kh_field_desc* standin::find_field(const kh_record_desc& d, std::string_view short_name) {
  for (uint32_t i = 0; i < d.field_count; ++i) {
    const kh_field_desc& f = d.fields[i];
    if (!f.name) continue;
    std::string_view name = f.name;
    // Drops everything through the first colon, so "EMP:Empleado" is compared as "Empleado"; a
    // name without a colon is compared whole. The comparison is case-sensitive and the first match
    // wins.
    if (const size_t colon = name.find(':'); colon != std::string_view::npos)
      name.remove_prefix(colon + 1);
    if (name == short_name) return &f;
  }
  return nullptr;
}

namespace {

void fill_field(unsigned char* p, const kh_field_desc& f, bool lowest) {
  switch (f.type) {
    case KH_STRING:
      // Zero bytes sort below a space and any printable character, so they make the lowest text; a
      // cleared text is blank.
      std::memset(p, lowest ? 0 : ' ', f.width);
      return;
    case KH_REAL:
      if (lowest) {
        // The lowest real is -DBL_MAX; DBL_MIN would be the smallest positive normal value.
        rec::store<uint64_t>(p, std::bit_cast<uint64_t>(-DBL_MAX));
        return;
      }
      break;
    case KH_LONG:
      if (lowest) {
        // The cast keeps the bit pattern: -2147483648 is stored as 0x80000000.
        rec::store<uint32_t>(p, static_cast<uint32_t>(std::numeric_limits<int32_t>::min()));
        return;
      }
      break;
    case KH_SHORT:
      if (lowest) {
        rec::store<uint16_t>(p, static_cast<uint16_t>(std::numeric_limits<int16_t>::min()));
        return;
      }
      break;
    default:
      break;  // text, BYTE and DATE: zero bytes either way
  }
  std::memset(p, 0, f.width);
}

void fill_fields(unsigned char* r, const kh_record_desc* desc, bool lowest) {
  for (uint32_t i = 0; i < desc->field_count; ++i) {
    const kh_field_desc& f = desc->fields[i];
    // Skips a field that would end outside the record: with size 10, offset 8 and width 4 end at
    // 12. The sum is made in 64 bits so that a large offset cannot wrap round and pass the test.
    if (f.offset + uint64_t{f.width} <= desc->size) fill_field(r + f.offset, f, lowest);
  }
}

// The cleared and lowest images of the host's own record descriptions (which never change),
// with the runs of bytes that their fields cover (a byte that no field covers keeps what it
// held), so that clearing is a copy per run.
struct ClearImage {
  struct Run {
    uint32_t offset, size;
  };
  const kh_record_desc* desc;
  std::vector<Run> runs;
  // Both images are as long as the record, so a run's offset applies equally to the image and to
  // the record.
  std::vector<unsigned char> bytes[2];  // [lowest]
};

// One per description of kOwnDescs, in its order; made when the library is loaded, before any
// module call.
const std::vector<ClearImage> g_clear_images = [] {
  std::vector<ClearImage> all;
  for (const kh_record_desc* d : kOwnDescs) {
    ClearImage im{d, {}, {}};
    std::vector<bool> covered(d->size, false);
    for (int lowest = 0; lowest < 2; ++lowest) {
      // Finds the bytes that fields write by filling two images that start out different. A byte
      // no field touches stays 0x00 in one and 0xff in the other; a byte of a blank text ends as
      // 0x20 in both and so counts as covered.
      std::vector<unsigned char> zeros(d->size, 0), ones(d->size, 0xff);
      fill_fields(zeros.data(), d, lowest);
      fill_fields(ones.data(), d, lowest);
      for (size_t i = 0; i < d->size; ++i)
        if (zeros[i] == ones[i]) covered[i] = true;
      im.bytes[lowest] = std::move(zeros);
    }
    // Joins neighbouring covered bytes into runs: covered, covered, not, covered gives {0, 2} and
    // {3, 1}.
    for (uint32_t i = 0; i < d->size;) {
      if (!covered[i]) {
        ++i;
        continue;
      }
      uint32_t j = i;
      while (j < d->size && covered[j]) ++j;
      im.runs.push_back({i, j - i});
      i = j;
    }
    all.push_back(std::move(im));
  }
  return all;
}();

void fill_record(void* record, const kh_record_desc* desc, bool lowest) {
  if (!record || !desc) return;
  auto* r = static_cast<unsigned char*>(record);
  // None yet while the library's own statics are being made.
  for (size_t k = 0; k < std::size(kOwnDescs) && k < g_clear_images.size(); ++k) {
    // Matched by address, and `k` then picks the image, which is why g_clear_images must keep the
    // order of `kOwnDescs`.
    if (kOwnDescs[k] != desc) continue;
    const ClearImage& im = g_clear_images[k];
    const unsigned char* bytes = im.bytes[lowest].data();
    for (const ClearImage::Run& run : im.runs)
      std::memcpy(r + run.offset, bytes + run.offset, run.size);
    return;
  }
  // Any other description is walked field by field on each call, since nothing here guarantees
  // that it still says what it said last time.
  fill_fields(r, desc, lowest);
}

}  // namespace

extern "C" void kh_clear(void* record, const kh_record_desc* desc) {
  fill_record(record, desc, false);
}
extern "C" void kh_clear_lowest(void* record, const kh_record_desc* desc) {
  fill_record(record, desc, true);
}

// ---- Expression evaluator registry ----------------------------------------------------------

namespace {

// Compares addresses, not contents: a module's identical copy of a description is not the host's
// own.
bool own_desc(const kh_record_desc* desc) {
  for (const kh_record_desc* d : kOwnDescs)
    if (d == desc) return true;
  return false;
}

// True when `r` was made from `desc` as it stands.
bool still_matches(const Registry::Recent& r, const kh_record_desc& desc) {
  // Names are compared as pointers, not as text. Offsets and types need no check, because a
  // binding points at the field itself instead of copying them.
  if (r.fields != desc.fields || r.count != desc.field_count) return false;
  for (uint32_t i = 0; i < r.count; ++i)
    if (desc.fields[i].name != r.names[i]) return false;
  return true;
}

// Binds the fields of `desc` to `record`; `recent` is what the registry remembers of `desc`,
// or null.
[[gnu::noinline]] void bind(Registry& reg, Registry::Recent* recent, void* record,
                            const kh_record_desc* desc) {
  if (!recent || !still_matches(*recent, *desc)) {
    if (!recent) {
      // Up to kRecentCap descriptions are remembered, then the oldest place is reused in turn.
      // Growing the vector may move its elements, which is harmless here because no pointer to one
      // is held when `recent` is null.
      if (reg.recent.size() < Registry::kRecentCap) {
        recent = &reg.recent.emplace_back();
      } else {
        recent = &reg.recent[reg.next_recent];
        reg.next_recent = (reg.next_recent + 1) % Registry::kRecentCap;
      }
    }
    recent->desc = desc;
    recent->own = own_desc(desc);
    recent->fields = desc->fields;
    recent->count = desc->field_count;
    recent->names.assign(desc->field_count, nullptr);
    recent->slots.assign(desc->field_count, nullptr);
    recent->epoch = 0;
    for (uint32_t i = 0; i < desc->field_count; ++i) {
      const char* name = desc->fields[i].name;
      recent->names[i] = name;
      if (!name) continue;
      // A name already bound through another description gets the same entry, so the latest bind
      // takes it over. The entry's address is kept in `slots`, so `names` must not move its
      // elements when it grows.
      auto it = reg.names.find(std::string_view(name));
      if (it == reg.names.end()) it = reg.names.emplace(name, Binding{}).first;
      recent->slots[i] = &*it;
    }
  }
  bool changed = false;
  for (uint32_t i = 0; i < recent->count; ++i) {
    Registry::Slot* s = recent->slots[i];
    if (!s) continue;
    const Binding b{record, &desc->fields[i]};
    // Compared before the store, so that binding again what is already bound leaves the epoch
    // alone.
    changed |= s->second.record != b.record || s->second.field != b.field;
    s->second = b;
  }
  // A new epoch makes every other remembered description stale. If A was bound at epoch 6 and B
  // then takes over one of its names, the epoch becomes 7, and the next bind of A no longer
  // matches and stores its bindings again.
  if (changed) ++reg.epoch;
  recent->record = record;
  recent->epoch = reg.epoch;
}

}  // namespace

extern "C" void kh_bind_fields(void* record, const kh_record_desc* desc) {
  if (!record || !desc) return;
  Registry& reg = thread_state().registry;
  Registry::Recent* recent = nullptr;
  for (Registry::Recent& r : reg.recent)
    if (r.desc == desc) recent = &r;
  // The quick way out for a module that binds the same buffers on every call. An equal epoch means
  // no binding has changed since this one was made; the host's own descriptions are constant, so
  // they skip the field-by-field check.
  if (recent && recent->record == record && recent->epoch == reg.epoch &&
      (recent->own || still_matches(*recent, *desc)))
    return;  // every name of it is bound as this bind would bind it
  bind(reg, recent, record, desc);
}

size_t standin::registry_size() {
  // Counts distinct names: binding a name again replaces its binding, and names leave only on a
  // reset.
  return thread_state().registry.names.size();
}

std::optional<Binding> standin::registry_lookup(std::string_view name) {
  const auto& names = thread_state().registry.names;
  // Takes the full name as the description spells it, prefix included ("EMP:Empleado"), unlike
  // find_field().
  const auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// ---- Whole state ----------------------------------------------------------------------------

void standin::reset() {
  reset_thread_state();
  std::memset(DICNOM_GLO_F_INICIAL, 0, sizeof DICNOM_GLO_F_INICIAL);
  std::memset(DICNOM_GLO_F_FINAL, 0, sizeof DICNOM_GLO_F_FINAL);
  std::memset(DICNOM_GLO_MONEDA, 0, sizeof DICNOM_GLO_MONEDA);
  std::memset(DICNOM_GLO_PATHDLL, 0, sizeof DICNOM_GLO_PATHDLL);
  DICNOM_GLO_SALARIO = 0;
  // The entry buffer is separate from the entries, so clear_queue() alone would leave the last
  // row's bytes in it for the next append.
  DICNOM_GLO_TAB_N.buffer.fill(0);
  DICNOM_GLO_TAB_N.entries.clear();
  reset_files();
  reset_library();
  reset_notices();
  reset_module_calls();
}
