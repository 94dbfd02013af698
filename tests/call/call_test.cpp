// KUOTA.DLL called in process through the stand-in host: what one scenario cannot show.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "standin/standin.hpp"

namespace {

namespace si = kuota::standin;
using namespace kuota;

// Calls the module in process on data held in memory and checks what it queues. `install_data`
// sets up the files, parameters and balances, `place` fills the calling thread's record buffers,
// `call` runs the module and `entries` reads the queue as pairs of concept and value. The fixture
// resets the host before each test, so a test installs its data first and places a loan before it
// calls. The tests look at what could leak from one call to another: values, buffers, open files
// and registry entries.
std::vector<unsigned char> record(si::Rec r) {
  return std::vector<unsigned char>(si::desc(r).size, 0);
}

// One loan as the host would place it: employee `emp`, balance `saldo`, salary `salario`, the
// worked example's parameters, a monthly payroll type of 30 days of 8 hours, 240 hours a month.
struct Loan {
  std::string emp;
  double saldo;
  double salario;
};

void install_data(const std::vector<Loan>& loans) {
  std::vector<std::vector<unsigned char>> emp, hsl, tnm;
  auto lib = std::make_shared<si::MemoryLibrary>();
  lib->parameters.push_back({"PRES",
                             {{"ValorBen", "400"},
                              {"PrcBen", "12"},
                              {"PrcPres", "24"},
                              {"PrcSlrB", "30"},
                              {"PrcAplK", "50"},
                              {"FacPre", "12"}}});
  // The loop below appends to this entry through back(), so it has to be the last one in
  // `balances`.
  lib->balances.push_back({"PRES", {}});
  for (const Loan& l : loans) {
    auto e = record(si::Rec::EMP);
    text::put_cstring(e.data(), rec::emp::Empleado, l.emp);
    text::put_cstring(e.data(), rec::emp::Tipo_Nomina, "MEN");
    emp.push_back(e);
    auto h = record(si::Rec::HSL);
    text::put_cstring(h.data(), rec::hsl::Empleado, l.emp);
    // The salary is dated before the March 2026 period that `place` sets.
    kh_day_to_date(*kuota::parse_iso_date("2026-01-01"), rec::date_at(h.data(), rec::hsl::Fecha));
    rec::put_real(h.data(), rec::hsl::Salario, l.salario);
    hsl.push_back(h);
    // The balance is keyed by "L-" and the employee, the same text `place` writes as the loan; the
    // two must change together.
    lib->balances.back().second.push_back({"L-" + l.emp, l.saldo});
  }
  auto t = record(si::Rec::TNM);
  text::put_cstring(t.data(), rec::tnm::Codigo, "MEN");
  rec::put_real(t.data(), rec::tnm::Horas_Mes, 240);
  rec::put_real(t.data(), rec::tnm::Horas_Periodo, 8);
  rec::put_real(t.data(), rec::tnm::Dias_Periodo, 30);
  tnm.push_back(t);
  si::set_file(si::FileId::EMP, si::memory_file(si::FileId::EMP, emp));
  si::set_file(si::FileId::HSL, si::memory_file(si::FileId::HSL, hsl));
  si::set_file(si::FileId::TNM, si::memory_file(si::FileId::TNM, tnm));
  si::set_library(lib);
}

// Places loan `l` in the calling thread's buffers.
void place(const Loan& l) {
  // Clearing first keeps a former loan's values out of this one. EMP and HSL stay blank here, so
  // an employee found in EMP afterwards was put there by the call.
  for (si::Rec r :
       {si::Rec::MSP, si::Rec::CPR, si::Rec::CMP, si::Rec::EMP, si::Rec::HSL, si::Rec::TNM})
    std::memset(si::buffer(r).data(), 0, si::buffer(r).size());
  unsigned char* msp = si::buffer(si::Rec::MSP).data();
  text::put_cstring(msp, rec::msp::Empleado, l.emp);
  text::put_cstring(msp, rec::msp::Prestamo, "L-" + l.emp);
  rec::put_long(msp, rec::msp::Dias_Abono, 30);
  unsigned char* cpr = si::buffer(si::Rec::CPR).data();
  kh_day_to_date(*kuota::parse_iso_date("2026-03-01"), rec::date_at(cpr, rec::cpr::F_Inicial));
  kh_day_to_date(*kuota::parse_iso_date("2026-03-31"), rec::date_at(cpr, rec::cpr::F_Final));
  unsigned char* cmp = si::buffer(si::Rec::CMP).data();
  text::put_cstring(cmp, rec::cmp::Concepto, "PRES");
  text::put_cstring(cmp, rec::cmp::Cpto_Interes, "INTP");
  rec::put_real(si::buffer(si::Rec::TNM).data(), rec::tnm::Dias_Periodo, 30);
}

struct Out {
  std::string concepto;
  double value;
  // Lets whole vectors be compared in one check; the values must be equal exactly, without a
  // tolerance.
  bool operator==(const Out&) const = default;
};
// Entries come in queue order. The queue carries over from one call to the next, so a test that
// wants a single call's results clears it in between.
std::vector<Out> entries() {
  std::vector<Out> out;
  for (const si::Entry& e : si::queue_entries())
    out.push_back({std::string(text::cstring(e.data(), rec::tab_n::Concepto)),
                   rec::get_real(e.data(), rec::tab_n::Valor)});
  return out;
}

int32_t call() {
  return kh_call_module(KUOTA_MODULE, "KUOTA@F");
}

class Call : public testing::Test {
 protected:
  void SetUp() override { si::reset(); }
};

TEST_F(Call, SecondCallInARowStartsFresh) {
  // Alone, a loan whose employee has no salary gets an installment that is a share of the
  // interest. After a call that found a salary of 300, it must get exactly the same.
  const Loan rich{"E1", 800, 300}, poor{"E2", 800, 0};
  install_data({rich, poor});
  place(poor);
  ASSERT_EQ(call(), 0);
  // The poor loan's result before any other call is the reference for the repeat after the rich
  // one.
  const std::vector<Out> alone = entries();
  ASSERT_EQ(alone, (std::vector<Out>{{"PRES", 0.0006}, {"INTP", 0.12}}));

  si::clear_queue();
  place(rich);
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(entries(), (std::vector<Out>{{"PRES", 0.78}, {"INTP", 0.12}}));
  si::clear_queue();
  place(poor);
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(entries(), alone);
}

TEST_F(Call, ThreadsWorkOnTheirOwnBuffers) {
  const Loan a{"EA", 800, 300}, b{"EB", 800, 20};
  install_data({a, b});
  std::barrier ready(2);
  // Each thread writes its own element, and the main thread reads them only after both joins.
  std::string emp_seen[2];
  auto worker = [&](int i, const Loan& l) {
    place(l);
    ready.arrive_and_wait();  // both threads have placed their loans before either calls
    EXPECT_EQ(call(), 0);
    emp_seen[i] = std::string(text::cstring(si::buffer(si::Rec::EMP).data(), rec::emp::Empleado));
  };
  std::thread ta(worker, 0, a), tb(worker, 1, b);
  ta.join();
  tb.join();
  EXPECT_EQ(emp_seen[0], "EA");
  EXPECT_EQ(emp_seen[1], "EB");
  // The calls ran one after the other, each on its own loan.
  std::vector<Out> got = entries();
  // Has to stop the test on failure, because the slices below reach past the second entry.
  ASSERT_EQ(got.size(), 4u);
  const std::vector<Out> of_a{{"PRES", 0.78}, {"INTP", 0.12}},
      of_b{{"PRES", 0.0006}, {"INTP", 0.12}};
  const std::vector<Out> first(got.begin(), got.begin() + 2), second(got.begin() + 2, got.end());
  // Either thread may go first, but the two entries of one loan must stay together.
  EXPECT_TRUE((first == of_a && second == of_b) || (first == of_b && second == of_a));
  // The main thread's buffers were never touched.
  EXPECT_EQ(text::cstring(si::buffer(si::Rec::EMP).data(), rec::emp::Empleado), "");
}

TEST_F(Call, FileOpenBeforeTheCallIsOpenAfterIt) {
  install_data({{"E1", 800, 300}});
  auto* emp = static_cast<kh_relate*>(kh_instance(&DICNOM_RELATE_EMP));
  // The test holds one opening of its own. A call that closed once too often would leave a depth
  // of 0, and one that closed too seldom a depth of 2.
  ASSERT_EQ(emp->ops->open(emp, 0), 0);
  place({"E1", 800, 300});
  ASSERT_EQ(call(), 0);
  EXPECT_EQ(si::open_depth(si::FileId::EMP), 1);
  EXPECT_EQ(si::open_depth(si::FileId::HSL), 0);
  EXPECT_EQ(si::open_depth(si::FileId::TNM), 0);
  emp->ops->close(emp, 0);
  EXPECT_EQ(si::open_depth(si::FileId::EMP), 0);
}

// A balance of 0 queues nothing, yet the files must end at depth 0 on this path too.
TEST_F(Call, BalanceNotPositiveStillClosesEveryFile) {
  install_data({{"E1", 0, 300}});
  place({"E1", 0, 300});
  ASSERT_EQ(call(), 0);
  EXPECT_TRUE(entries().empty());
  for (si::FileId f : {si::FileId::EMP, si::FileId::HSL, si::FileId::TNM})
    EXPECT_EQ(si::open_depth(f), 0);
}

TEST_F(Call, UnavailableFileIsClosedAsOftenAsOpened) {
  install_data({{"E1", 800, 300}});
  // Only HSL is made unavailable; the call still returns 0, and its opens and closes must balance
  // even so.
  si::set_file_unavailable(si::FileId::HSL, true);
  place({"E1", 800, 300});
  ASSERT_EQ(call(), 0);
  // No salary history could be read: the installment is a share of the interest.
  EXPECT_EQ(entries(), (std::vector<Out>{{"PRES", 0.0006}, {"INTP", 0.12}}));
  for (si::FileId f : {si::FileId::EMP, si::FileId::HSL, si::FileId::TNM})
    EXPECT_EQ(si::open_depth(f), 0);
}

TEST_F(Call, RegistryDoesNotGrowOverManyCalls) {
  install_data({{"E1", 800, 300}});
  place({"E1", 800, 300});
  ASSERT_EQ(call(), 0);
  // The first call may register names, so the count after it is the baseline. One entry left
  // behind per call would show as 1000 more at the end.
  const size_t after_one = si::registry_size();
  EXPECT_GT(after_one, 0u);
  for (int i = 0; i < 1000; ++i) {
    place({"E1", 800, 300});
    ASSERT_EQ(call(), 0);
  }
  EXPECT_EQ(si::registry_size(), after_one);
  const auto b = si::registry_lookup("EMP:Empleado");
  ASSERT_TRUE(b.has_value());
  // After all the calls the name must still be bound to this thread's own EMP buffer.
  EXPECT_EQ(b->record, si::buffer(si::Rec::EMP).data());
}

}  // namespace
