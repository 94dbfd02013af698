// Salary modules that cannot be called, or that leave no finite salary, in one call of
// KUOTA.DLL: the failure is shown with its code and path (and its reason among the module
// calls), the date globals are restored, and no amount that is not a finite number reaches the
// output queue.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scenario_call.hpp"

namespace kuota::faults {
namespace {

TEST(SalaryModuleFault, EachFailureIsShownWithItsCodeAndTheCallGoesOn) {
  struct Case {
    const char* name;
    const char* pathdll;
    const char* dll;
    int code;
    bool service_called;  // false: refused before the module call service is asked
    const char* reason;   // in module_calls
  };
  const Case cases[] = {
      {"missing", "faults-modules/", "NOHAY", KH_CALL_NO_FILE, true,
       "nothing in \"faults-modules/\" matches \"NOHAY.DLL\", ignoring case"},
      {"not a shared object", "faults-modules/", "TEXTO", KH_CALL_NOT_LOADABLE, true,
       "faults-modules/TEXTO.DLL: file too short"},  // the loader's own words
      {"no such entry", "faults-modules/", "SINENTRADA", KH_CALL_NO_ENTRY, true,
       "faults-modules/SINENTRADA.DLL has no entry \"SINENTRADA@F\" (no symbol SINENTRADA at "
       "version node F)"},
      {"name reaching out of the folder", "faults-modules/", "../bin/KUOTA", KH_CALL_REFUSED, false,
       ""},
      {"the module itself, already running", "bin/", "KUOTA", KH_CALL_REFUSED, true,
       "\"KUOTA@F\" is already running on this thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = call(salary_module_scenario(c.pathdll, c.dll));
    const std::string path = std::string(c.pathdll) + c.dll + ".DLL";
    ASSERT_EQ(out["module_calls"].size(), c.service_called ? 1u : 0u) << out.dump(1);
    if (c.service_called) {
      EXPECT_EQ(out["module_calls"][0]["result"], c.code);
      EXPECT_EQ(out["module_calls"][0]["reason"], c.reason);
    }

    bool message = false, salary_before = false;
    for (const auto& n : out["notices"]) {
      const std::string text = n["text"];
      if (n["kind"] == "message") {
        EXPECT_EQ(text, "Error de Ejecución del DLL : " + std::to_string(c.code) + " " + path);
        message = true;
      }
      // The call goes on with what GLO:SALARIO held before it.
      if (text.starts_with(" Salario Periodico 1234 ")) salary_before = true;
    }
    EXPECT_TRUE(message) << out["notices"].dump(1);
    EXPECT_TRUE(salary_before) << out["notices"].dump(1);
    EXPECT_EQ(out["globals"]["F_INICIAL"], "2026-02-01");
    EXPECT_EQ(out["globals"]["F_FINAL"], "2026-02-28");
    EXPECT_EQ(out["entries"].size(), 2u) << out.dump(1);
  }
}

TEST(SalaryModuleFault, SalaryThatIsNotFiniteActsAsNoSalary) {
  // The same loan with a salary of 0 from the history and no module.
  const auto none = call(salary_module_scenario("faults-modules/", "", "USD", 0, 0));
  ASSERT_FALSE(none["entries"].empty());
  for (const char* moneda : {"NAN", "INF", "-IN"}) {
    SCOPED_TRACE(moneda);
    const auto out = call(salary_module_scenario("faults-modules/", "NOFINITO", moneda));
    ASSERT_EQ(out["module_calls"].size(), 1u);
    EXPECT_EQ(out["module_calls"][0]["result"], KH_CALL_OK);
    EXPECT_FALSE(out["module_calls"][0].contains("reason"));  // only a failed call has one
    for (const auto& e : out["entries"])
      EXPECT_TRUE(e["value"].is_number() && std::isfinite(e["value"].get<double>())) << e.dump();
    EXPECT_EQ(out["entries"], none["entries"]);
    EXPECT_EQ(out["globals"]["F_INICIAL"], "2026-02-01");
    EXPECT_EQ(out["globals"]["F_FINAL"], "2026-02-28");
  }
}

}  // namespace
}  // namespace kuota::faults
