// One call of KUOTA@F through the in-process stand-in host with traces off: the worked
// example (balance 800, three salary-history records), made again and again on one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "standin/standin.hpp"

namespace {

namespace si = kuota::standin;
using namespace kuota;

// Bytes that no later put touches stay zero, because the whole record, sized by its descriptor,
// starts zeroed.
std::vector<unsigned char> blank(si::Rec r) {
  return std::vector<unsigned char>(si::desc(r).size, 0);
}

// The parse result is dereferenced without a test, so iso must be a date that parse_iso_date
// accepts; the callers here pass only literals.
void put_date(unsigned char* rec, const kh_field_desc& f, const char* iso) {
  kh_day_to_date(*kuota::parse_iso_date(iso), rec::date_at(rec, f));
}

void setup() {
  // Google Benchmark enters BM_ModuleCall several times, to settle the iteration count and for
  // each repetition, so setup has to start over each time.
  si::reset();
  auto e = blank(si::Rec::EMP);
  text::put_cstring(e.data(), rec::emp::Empleado, "E001");
  text::put_cstring(e.data(), rec::emp::Tipo_Nomina, "MEN");
  std::vector<std::vector<unsigned char>> hsl;
  // Against the period set below, 2026-03-01 to 2026-03-31, two records fall before it and one
  // after its end.
  const char* dates[] = {"2025-07-01", "2026-01-01", "2026-06-01"};
  for (const char* d : dates) {
    auto h = blank(si::Rec::HSL);
    text::put_cstring(h.data(), rec::hsl::Empleado, "E001");
    put_date(h.data(), rec::hsl::Fecha, d);
    rec::put_real(h.data(), rec::hsl::Salario, 300);
    hsl.push_back(h);
  }
  auto t = blank(si::Rec::TNM);
  text::put_cstring(t.data(), rec::tnm::Codigo, "MEN");
  rec::put_real(t.data(), rec::tnm::Horas_Mes, 240);
  rec::put_real(t.data(), rec::tnm::Horas_Periodo, 8);
  rec::put_real(t.data(), rec::tnm::Dias_Periodo, 30);
  si::set_file(si::FileId::EMP, si::memory_file(si::FileId::EMP, {e}));
  si::set_file(si::FileId::HSL, si::memory_file(si::FileId::HSL, hsl));
  si::set_file(si::FileId::TNM, si::memory_file(si::FileId::TNM, {t}));
  auto lib = std::make_shared<si::MemoryLibrary>();
  lib->parameters.push_back({"PRES",
                             {{"ValorBen", "400"},
                              {"PrcBen", "12"},
                              {"PrcPres", "24"},
                              {"PrcSlrB", "30"},
                              {"PrcAplK", "50"},
                              {"FacPre", "12"},
                              {"Debug", "0"}}});
  // The keys must agree with the buffers filled below: PRES is the Concepto in CMP and L-1 the
  // Prestamo in MSP.
  lib->balances.push_back({"PRES", {{"L-1", 800}}});
  si::set_library(lib);

  unsigned char* msp = si::buffer(si::Rec::MSP).data();
  text::put_cstring(msp, rec::msp::Empleado, "E001");
  text::put_cstring(msp, rec::msp::Prestamo, "L-1");
  put_date(msp, rec::msp::F_Prestamo, "2026-01-10");
  put_date(msp, rec::msp::F_Ult_Abono, "2026-03-01");
  // Thirty days after the last payment, 2026-03-01, is 2026-03-31, the final day of the period.
  rec::put_long(msp, rec::msp::Dias_Abono, 30);
  unsigned char* cpr = si::buffer(si::Rec::CPR).data();
  put_date(cpr, rec::cpr::F_Inicial, "2026-03-01");
  put_date(cpr, rec::cpr::F_Final, "2026-03-31");
  unsigned char* cmp = si::buffer(si::Rec::CMP).data();
  text::put_cstring(cmp, rec::cmp::Concepto, "PRES");
  text::put_cstring(cmp, rec::cmp::Cpto_Interes, "INTP");
  std::memcpy(si::buffer(si::Rec::TNM).data(), t.data(), t.size());
}

void BM_ModuleCall(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    // This is inside the timed loop, so its cost counts too; without it entries would pile up and
    // the size check after the loop would fail.
    si::clear_queue();
    const int32_t rc = kh_call_module(KUOTA_MODULE, "KUOTA@F");
    benchmark::DoNotOptimize(rc);
  }
  // Only the last call's entries are still queued here, so this checks that call alone.
  if (si::queue_entries().size() != 2) state.SkipWithError("the call did not append two entries");
}
BENCHMARK(BM_ModuleCall)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
