// tests/faults/scenario_call.hpp: one call of KUOTA.DLL on the host state a scenario text
// describes, for the in-process fault tests. Test code; the calling thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "scenario/scenario.hpp"

namespace kuota::faults {

// The loan of the worked example, whose salary comes from the salary module `dll` of the
// folder `pathdll`, handed the currency `moneda`; GLO:SALARIO holds 1234 before the call and
// traces are on.
inline std::string salary_module_scenario(const std::string& pathdll, const std::string& dll,
                                          const std::string& moneda = "USD", int usa_dll = 1,
                                          double salario = 300) {
  return R"({"files": {"EMP": [{"Empleado": "E001", "Tipo_Nomina": "MEN"}],
    "TNM": [{"Codigo": "MEN", "Horas_Mes": 240, "Horas_Periodo": 8, "Dias_Periodo": 30}],
    "HSL": [{"Empleado": "E001", "Fecha": "2026-01-01", "Salario": )" +
         std::to_string(salario) + R"(, "Usa_Dll": )" + std::to_string(usa_dll) +
         R"(, "Moneda": ")" + moneda + R"(", "Dll": ")" + dll + R"("}]},
  "library": {"parameters": {"PRES": {"ValorBen": "400", "PrcBen": "12", "PrcPres": "24",
      "PrcSlrB": "30", "PrcAplK": "50", "FacPre": "12", "Debug": "1"}},
    "balances": {"PRES": {"L-1": 800}}},
  "buffers": {"MSP": {"Empleado": "E001", "Prestamo": "L-1", "F_Prestamo": "2026-01-10",
      "Monto_T": 1000, "Acum_Pag": 200, "Dias_Abono": 30, "F_Ult_Abono": "2026-03-01"},
    "CPR": {"F_Inicial": "2026-03-01", "F_Final": "2026-03-31"},
    "CMP": {"Concepto": "PRES", "Cpto_Interes": "INTP"},
    "TNM": {"Codigo": "MEN", "Horas_Mes": 240, "Horas_Periodo": 8, "Dias_Periodo": 30}},
  "globals": {"F_INICIAL": "2026-02-01", "F_FINAL": "2026-02-28", "PATHDLL": ")" +
         pathdll + R"(", "SALARIO": 1234}})";
}

// Installs the scenario, calls KUOTA@F and returns the report of the call.
inline nlohmann::ordered_json call(const std::string& scenario_text) {
  Result<scenario::Scenario> s = scenario::parse(scenario_text);
  EXPECT_TRUE(s.ok()) << s.status().message();
  if (!s.ok()) return {};
  scenario::Recorder rec;
  scenario::install(*s, rec);
  EXPECT_EQ(kh_call_module(KUOTA_MODULE, "KUOTA@F"), KH_CALL_OK);
  return scenario::report(rec, false);
}

}  // namespace kuota::faults
