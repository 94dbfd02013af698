// soak [CALLS]: one process making CALLS calls of KUOTA@F (1,000,000 by default) on the
// worked example, whose salary comes from PROBE.DLL, run from bin/. Fails (exit 1) when the
// resident memory grows after warm-up, when a file is not closed as often as it was opened,
// or when a call appends other entries than the first. Prints its figures. LeakSanitizer, in
// a sanitizer build, reports what the process leaks when it ends.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scenario/scenario.hpp"

namespace {

namespace si = kuota::standin;

// Resident set size in KiB, from /proc/self/statm.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

const char* kScenario = R"({
  "files": {"EMP": [{"Empleado": "E001", "Tipo_Nomina": "MEN"}],
            "TNM": [{"Codigo": "MEN", "Horas_Mes": 240, "Horas_Periodo": 8, "Dias_Periodo": 30}],
            "HSL": [{"Empleado": "E001", "Fecha": "2025-01-01", "Salario": 250},
                    {"Empleado": "E001", "Fecha": "2026-01-01", "Salario": 300, "Usa_Dll": 1,
                     "Moneda": "USD", "Dll": "probe"}]},
  "library": {"parameters": {"PRES": {"ValorBen": "400", "PrcBen": "12", "PrcPres": "24",
                                      "PrcSlrB": "30", "PrcAplK": "50", "FacPre": "12"}},
              "balances": {"PRES": {"L-1": 800}}},
  "buffers": {"MSP": {"Empleado": "E001", "Prestamo": "L-1", "F_Prestamo": "2026-01-10",
                      "Monto_T": 1000, "Acum_Pag": 200, "Dias_Abono": 30,
                      "F_Ult_Abono": "2026-03-01"},
              "CPR": {"F_Inicial": "2026-03-01", "F_Final": "2026-03-31"},
              "CMP": {"Concepto": "PRES", "Cpto_Interes": "INTP"},
              "TNM": {"Dias_Periodo": 30}},
  "globals": {"F_INICIAL": "2026-03-01", "F_FINAL": "2026-03-31", "PATHDLL": "modules/"}})";

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  auto s = kuota::scenario::parse(kScenario);
  if (!s.ok()) {
    std::fprintf(stderr, "soak: %s\n", s.status().message().c_str());
    return 2;
  }
  const auto buffers = s->buffers;
  kuota::scenario::Recorder rec;
  kuota::scenario::install(*s, rec);
  si::set_module_call_observer(nullptr);

  const long warm_up = calls / 10;
  std::vector<si::Entry> first;
  long resident_warm = 0, resident_peak = 0, unbalanced = 0, wrong = 0, failed = 0;
  for (long i = 0; i < calls; ++i) {
    for (const auto& [r, image] : buffers)
      std::copy(image.begin(), image.end(), si::buffer(r).begin());
    if (kh_call_module(KUOTA_MODULE, "KUOTA@F") != KH_CALL_OK) ++failed;
    for (si::FileId f : {si::FileId::EMP, si::FileId::HSL, si::FileId::TNM})
      if (si::open_depth(f) != 0) ++unbalanced;
    if (i == 0)
      first = si::queue_entries();
    else if (si::queue_entries() != first)
      ++wrong;
    si::clear_queue();  // what a host does once it has posted the entries
    if (i + 1 == warm_up) resident_warm = resident_kib();
    if (i + 1 > warm_up && (i + 1) % (calls / 100 + 1) == 0)
      resident_peak = std::max(resident_peak, resident_kib());
  }
  const long resident_end = resident_kib();
  resident_peak = std::max(resident_peak, resident_end);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Flat: within 256 KiB of the size after warm-up (allocator and stack slack); a leak of a
  // single byte per call would be over 800 KiB.
  const long growth = resident_peak - resident_warm;
  std::printf(
      "soak: %ld calls, %zu entries each; resident %ld KiB after %ld calls, at most %ld KiB "
      "after (growth %ld KiB), max RSS %ld KiB; unbalanced opens %ld, failed calls %ld, other "
      "entries %ld\n",
      calls, first.size(), resident_warm, warm_up, resident_peak, growth, ru.ru_maxrss, unbalanced,
      failed, wrong);
  const bool ok =
      first.size() == 2 && growth <= 256 && unbalanced == 0 && failed == 0 && wrong == 0;
  if (!ok) std::printf("soak: FAILED\n");
  return ok ? 0 : 1;
}
