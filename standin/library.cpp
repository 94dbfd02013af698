// The host's function library FUNNOM: its C entries, the installed Library, the library's own
// applicable-salary rule, the in-memory library and the recording of calls.
#include <cstring>
#include <kuota/text.hpp>
#include <mutex>

#include "standin/state.hpp"

using namespace kuota;
using namespace kuota::standin;
using namespace kuota::standin::detail;

namespace {

struct EmptyLibrary final : Library {
  std::string_view parameter(std::string_view, std::string_view) const override { return {}; }
  double balance(std::string_view, std::string_view) const override { return 0; }
};

const EmptyLibrary kEmptyLibrary;
std::shared_ptr<const Library> g_library;
const Library* g_library_ptr = &kEmptyLibrary;

std::atomic<bool> g_recording{false};
std::mutex g_calls_mutex;
std::vector<LibraryCall> g_calls;

std::string_view view(const char* s) {
  return s ? std::string_view(s) : std::string_view();
}

[[gnu::noinline]] void record_call(const char* function, std::initializer_list<const char*> texts,
                                   std::initializer_list<uint8_t> bytes) {
  LibraryCall c{function, {}, bytes};
  for (const char* t : texts) c.texts.emplace_back(view(t));
  const std::lock_guard lock(g_calls_mutex);
  g_calls.push_back(std::move(c));
}

// Records one call while recording is on.
inline void record(const char* function, std::initializer_list<const char*> texts,
                   std::initializer_list<uint8_t> bytes) {
  if (g_recording.load(std::memory_order_relaxed)) [[unlikely]]
    record_call(function, texts, bytes);
}

template <typename V>
const V* find(const std::vector<std::pair<std::string, V>>& list, std::string_view key) {
  for (const auto& [k, v] : list)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

uint8_t Library::applicable_salary(unsigned char* hsl) const {
  return standard_applicable_salary(hsl);
}

uint8_t standin::standard_applicable_salary(unsigned char* hsl) {
  namespace h = rec::hsl;
  const FileSource* src = file_source(FileId::HSL);
  if (!src || !hsl) return 1;
  ThreadState& t = thread_state();
  const std::string_view employee = text::cstring(t.emp.data(), rec::emp::Empleado);
  const int32_t last = kh_date_to_day(rec::date_at(t.cpr.data(), rec::cpr::F_Final));
  unsigned char key[h::kSize], record[h::kSize], found[h::kSize];
  kh_clear_lowest(key, &DICNOM_HSL_RECORD_DESC);
  text::put_cstring(key, h::Empleado, employee);
  bool any = false;
  for (uint64_t place = src->position(key); src->read(place, record); ++place) {
    if (!text::same(text::cstring(record, h::Empleado), employee)) break;
    if (kh_date_to_day(rec::date_at(record, h::Fecha)) > last) continue;
    std::memcpy(found, record, sizeof found);
    any = true;
  }
  if (!any) return 1;
  std::memcpy(hsl, found, sizeof found);
  return 0;
}

std::string_view MemoryLibrary::parameter(std::string_view concept_code,
                                          std::string_view name) const {
  const auto* names = find(parameters, concept_code);
  const std::string* value = names ? find(*names, name) : nullptr;
  return value ? std::string_view(*value) : std::string_view();
}

double MemoryLibrary::balance(std::string_view concept_code, std::string_view loan) const {
  const auto* loans = find(balances, concept_code);
  const double* value = loans ? find(*loans, loan) : nullptr;
  return value ? *value : 0.0;
}

uint8_t MemoryLibrary::applicable_salary(unsigned char* hsl) const {
  if (!fixed_salary) return Library::applicable_salary(hsl);
  if (fixed_salary->record && hsl) {
    const std::vector<unsigned char>& r = *fixed_salary->record;
    std::memcpy(hsl, r.data(), std::min<size_t>(r.size(), rec::hsl::kSize));
  }
  return fixed_salary->result;
}

void standin::set_library(std::shared_ptr<const Library> library) {
  g_library_ptr = library ? library.get() : &kEmptyLibrary;
  g_library = std::move(library);
}

void standin::record_library_calls(bool on) {
  g_recording.store(on, std::memory_order_relaxed);
}

std::vector<LibraryCall> standin::take_library_calls() {
  const std::lock_guard lock(g_calls_mutex);
  return std::exchange(g_calls, {});
}

void detail::reset_library() {
  set_library(nullptr);
  record_library_calls(false);
  take_library_calls();
}

extern "C" const char* FUNNOM_VARCPTGEN(const char* name, const char* a2, const char* a3,
                                        const char* concept_code, uint8_t opt) {
  record("VARCPTGEN", {name, a2, a3, concept_code}, {opt});
  std::string& out = thread_state().parameter_text;
  out.assign(g_library_ptr->parameter(view(concept_code), view(name)));
  return out.c_str();
}

extern "C" double FUNNOM_O_SLDMSP(const char* concept_code, const char* loan, uint8_t opt1,
                                  uint8_t opt2, uint8_t opt3) {
  record("O_SLDMSP", {concept_code, loan}, {opt1, opt2, opt3});
  return g_library_ptr->balance(view(concept_code), view(loan));
}

extern "C" uint8_t FUNNOM_O_CNSHSL(void) {
  record("O_CNSHSL", {}, {});
  return g_library_ptr->applicable_salary(thread_state().hsl.data());
}
