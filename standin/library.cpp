// The host's function library FUNNOM: its C entries, the installed Library with each thread's
// answers of it, the library's own applicable-salary rule, the in-memory library and the
// recording of calls.
#include <cstring>
#include <kuota/text.hpp>
#include <mutex>

#include "standin/state.hpp"

using namespace kuota;
using namespace kuota::standin;
using namespace kuota::standin::detail;

namespace {

// applicable_salary() is not overridden, so even without an installed library the standard rule
// works on the HSL file.
struct EmptyLibrary final : Library {
  std::string_view parameter(std::string_view, std::string_view) const override { return {}; }
  double balance(std::string_view, std::string_view) const override { return 0; }
};

const EmptyLibrary kEmptyLibrary;
std::shared_ptr<const Library> g_library;
// Never null: set_library() puts the empty library here when given none, so the C entries call
// through it without a test.
const Library* g_library_ptr = &kEmptyLibrary;
// Counts the libraries installed, so that a thread knows its remembered answers are stale.
std::atomic<uint64_t> g_library_generation{1};

std::atomic<bool> g_recording{false};
std::mutex g_calls_mutex;
std::vector<LibraryCall> g_calls;

std::string_view view(const char* s) {
  // A string_view must not be built from a null pointer, so null is taken as the empty text.
  return s ? std::string_view(s) : std::string_view();
}

[[gnu::noinline]] void record_call(const char* function, std::initializer_list<const char*> texts,
                                   std::initializer_list<uint8_t> bytes) {
  // The texts are copied, since the caller's pointers may not last until the list is taken. This
  // happens before the lock, which then covers only the append.
  LibraryCall c{function, {}, bytes};
  for (const char* t : texts) c.texts.emplace_back(view(t));
  const std::lock_guard lock(g_calls_mutex);
  g_calls.push_back(std::move(c));
}

// Whether calls are to be recorded (record_call()).
inline bool recording() {
  return g_recording.load(std::memory_order_relaxed);
}

template <typename V>
const V* find(const std::vector<std::pair<std::string, V>>& list, std::string_view key) {
  // The first match wins if a key occurs twice. The pointer returned refers into the list and
  // holds until the list is changed.
  for (const auto& [k, v] : list)
    if (k == key) return &v;
  return nullptr;
}

// `name` is the zero-terminated text `c`.
bool same_name(const std::string& name, const char* c) {
  return std::strcmp(name.c_str(), c) == 0;
}

// The library's answer for (concept_code, name), remembered in the calling thread's cache,
// when it is not the one FUNNOM_VARCPTGEN expects next.
[[gnu::noinline]] ParameterText& parameter_text(ParameterCache& cache, const char* concept_code,
                                                const char* name) {
  // Each thread drops its own cache at its first lookup here after a library change. The texts it
  // handed out from the old library go with it.
  if (const uint64_t g = g_library_generation.load(std::memory_order_relaxed);
      cache.generation != g) {
    cache = ParameterCache{};
    cache.generation = g;
  }
  using Concept = ParameterCache::Concept;
  Concept* c = cache.last;
  if (!c || !same_name(c->code, concept_code)) {
    c = nullptr;
    // A concept is added only after this search fails, so each code occurs at most once and the
    // loop needs no early end.
    for (const auto& k : cache.concepts)
      if (same_name(k->code, concept_code)) c = k.get();
    if (!c) {
      auto fresh = std::make_unique<Concept>();
      fresh->code = concept_code;
      if (cache.concepts.size() < ParameterCache::kConceptCap) {
        // Concepts are held by pointer, so `cache.last` still points to the right one after the
        // vector grows.
        cache.concepts.push_back(std::move(fresh));
        c = cache.concepts.back().get();
      } else {
        auto& replaced = cache.concepts[cache.next_replaced];
        // When the cache is full, concepts are replaced in turn; after the last index the
        // remainder brings the turn back to 0. The replaced concept's remembered texts are
        // destroyed with it.
        cache.next_replaced = (cache.next_replaced + 1) % ParameterCache::kConceptCap;
        replaced = std::move(fresh);
        c = replaced.get();
      }
    }
    // Also needed after a replacement, as the old value may point to the concept just destroyed.
    cache.last = c;
  }

  const size_t count = c->names.size();
  // `at == count` stands for "not found". After a new name is appended, the same value is its
  // index.
  size_t at = count;
  for (size_t k = 0; at == count && k < count; ++k)
    if (same_name(c->names[k]->name, name)) at = k;
  if (at == count) {
    const std::string_view answer = g_library_ptr->parameter(c->code, name);
    if (count == ParameterCache::kNameCap) {
      // A concept with no room for more names has this answer kept in the single overflow slot,
      // which the next such answer overwrites. It is asked anew each time.
      cache.overflow = ParameterText{std::string(answer)};
      return cache.overflow;
    }
    c->names.push_back(std::make_unique<ParameterCache::Name>(
        ParameterCache::Name{name, ParameterText{std::string(answer)}}));
  }
  // With three names, at = 1 expects index 2 next and at = 2 goes back to 0. A name just added is
  // the last, so the first one is expected after it.
  c->next = at + 1 < c->names.size() ? at + 1 : 0;
  return c->names[at]->value;
}

}  // namespace

uint8_t Library::applicable_salary(unsigned char* hsl) const {
  return standard_applicable_salary(hsl);
}

// Picks the employee's last record in key order dated no later than CPR:F_Final, taking employee
// and date from the calling thread's buffers. Returns 0 when the record was loaded into `hsl`, 1
// when there is none, no HSL file or no buffer.
uint8_t standin::standard_applicable_salary(unsigned char* hsl) {
  namespace h = rec::hsl;
  const FileSource* src = file_source(FileId::HSL);
  if (!src || !hsl) return 1;
  ThreadState& t = thread_state();
  const std::string_view employee = text::cstring(t.emp.data(), rec::emp::Empleado);
  const int32_t last = kh_date_to_day(rec::date_at(t.cpr.data(), rec::cpr::F_Final));
  // The first record of the employee: where the thread's last position by the same key
  // (employee and no date) was, else searched.
  const LastPosition& p = t.hsl_position;
  uint64_t first;
  // The remembered place serves only if source, generation and employee all agree and its day was
  // 0. A position made with a date could lie behind earlier records of the employee that still
  // qualify.
  if (p.source == src && p.generation == files_generation() && p.day == 0 &&
      std::string_view(p.employee, p.length) == text::clip(employee)) {
    first = p.place;
  } else {
    unsigned char key[h::kSize];
    // The rest of the key is set to its lowest first, so that the search lands on the employee's
    // first record, whatever its date.
    kh_clear_lowest(key, &DICNOM_HSL_RECORD_DESC);
    text::put_cstring(key, h::Empleado, employee);
    first = src->position(key);
  }
  const std::optional<uint64_t> found = src->last_dated(first, employee, last);
  // `hsl` is written only by this read, so it keeps its content when no record qualifies.
  return found && src->read(*found, hsl) ? 0 : 1;
}

std::string_view MemoryLibrary::parameter(std::string_view concept_code,
                                          std::string_view name) const {
  const auto* names = find(parameters, concept_code);
  const std::string* value = names ? find(*names, name) : nullptr;
  // An unknown concept or name gives the same empty text as a parameter held empty. The view
  // refers to the library's own string.
  return value ? std::string_view(*value) : std::string_view();
}

double MemoryLibrary::balance(std::string_view concept_code, std::string_view loan) const {
  const auto* loans = find(balances, concept_code);
  const double* value = loans ? find(*loans, loan) : nullptr;
  return value ? *value : 0.0;
}

uint8_t MemoryLibrary::applicable_salary(unsigned char* hsl) const {
  // Without a fixed answer the standard rule applies.
  if (!fixed_salary) return Library::applicable_salary(hsl);
  if (fixed_salary->record && hsl) {
    const std::vector<unsigned char>& r = *fixed_salary->record;
    // At most one record is copied; a shorter image leaves the rest of the buffer as it was. The
    // fixed result is returned even when no record goes with it.
    std::memcpy(hsl, r.data(), std::min<size_t>(r.size(), rec::hsl::kSize));
  }
  return fixed_salary->result;
}

void standin::set_library(std::shared_ptr<const Library> library) {
  // The raw pointer has to be read before the move below empties `library`. The generation then
  // makes every thread's remembered answers stale.
  g_library_ptr = library ? library.get() : &kEmptyLibrary;
  g_library = std::move(library);
  g_library_generation.fetch_add(1, std::memory_order_relaxed);
}

void standin::record_library_calls(bool on) {
  // Switching off keeps the calls already recorded; take_library_calls() removes them.
  g_recording.store(on, std::memory_order_relaxed);
}

std::vector<LibraryCall> standin::take_library_calls() {
  const std::lock_guard lock(g_calls_mutex);
  return std::exchange(g_calls, {});
}

void detail::reset_library() {
  set_library(nullptr);
  record_library_calls(false);
  // Taken after recording is off, so the list starts empty for the next use.
  take_library_calls();
}

// Only `name` and `concept_code` decide the answer; the other arguments are merely recorded. The
// text returned belongs to the calling thread's cache, so the caller must not free it.
extern "C" const char* FUNNOM_VARCPTGEN(const char* name, const char* a2, const char* a3,
                                        const char* concept_code, uint8_t opt) {
  if (recording()) [[unlikely]]
    record_call("VARCPTGEN", {name, a2, a3, concept_code}, {opt});
  ParameterCache& cache = thread_state().parameters;
  // Null becomes the empty text, because the comparisons below use strcmp.
  if (!concept_code) concept_code = "";
  if (!name) name = "";
  // Mostly the name after the last one, of the same concept.
  ParameterCache::Concept* c = cache.last;
  // Callers that ask A, B, C in the same order each time hit this path: after C the expected index
  // is 0, so A matches at once. The generation is compared so that a text of a replaced library is
  // not returned.
  if (c && c->next < c->names.size() &&
      cache.generation == g_library_generation.load(std::memory_order_relaxed) &&
      same_name(c->code, concept_code)) {
    ParameterCache::Name& n = *c->names[c->next];
    if (same_name(n.name, name)) {
      c->next = c->next + 1 < c->names.size() ? c->next + 1 : 0;
      cache.given = &n.value;
      return n.value.text.c_str();
    }
  }
  ParameterText& answer = parameter_text(cache, concept_code, name);
  cache.given = &answer;
  return answer.text.c_str();
}

extern "C" double FUNNOM_O_SLDMSP(const char* concept_code, const char* loan, uint8_t opt1,
                                  uint8_t opt2, uint8_t opt3) {
  if (recording()) [[unlikely]]
    record_call("O_SLDMSP", {concept_code, loan}, {opt1, opt2, opt3});
  // The three options are recorded but do not affect the balance.
  return g_library_ptr->balance(view(concept_code), view(loan));
}

extern "C" uint8_t FUNNOM_O_CNSHSL(void) {
  if (recording()) [[unlikely]]
    record_call("O_CNSHSL", {}, {});
  // The record goes into the calling thread's own HSL buffer.
  return g_library_ptr->applicable_salary(thread_state().hsl.data());
}
