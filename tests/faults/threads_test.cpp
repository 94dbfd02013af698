// Module calls from several threads at once: the stand-in host runs one at a time (a second
// thread waits), so the process-wide globals and the output queue are never used by two calls
// together. CI runs this under ThreadSanitizer, which reports any two calls that overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scenario_call.hpp"

namespace kuota::faults {
namespace {

namespace si = kuota::standin;

TEST(Threads, ModuleCallsNeverOverlap) {
  constexpr int kThreads = 4, kCalls = 25;
  // One call on this thread gives the host state and the entries each call must append.
  const auto first = call(salary_module_scenario("faults-modules/", "LENTO"));
  ASSERT_EQ(first["module_calls"].size(), 1u);
  ASSERT_EQ(first["module_calls"][0]["result"], KH_CALL_OK);
  ASSERT_EQ(first["entries"].size(), 2u);
  const std::vector<si::Entry> once = si::queue_entries();

  // The buffers as the scenario set them, for each thread to copy into its own.
  Result<scenario::Scenario> s =
      scenario::parse(salary_module_scenario("faults-modules/", "LENTO"));
  ASSERT_TRUE(s.ok());
  si::clear_queue();
  si::set_module_call_observer(nullptr);
  std::atomic<int> overlaps{0};
  si::set_notice_handler([&](const si::Notice& n) {
    if (n.text == "overlap") ++overlaps;
    return si::Answer::Continue;
  });
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        for (const auto& [r, image] : s->buffers)
          std::copy(image.begin(), image.end(), si::buffer(r).begin());
        if (kh_call_module(KUOTA_MODULE, "KUOTA@F") != KH_CALL_OK) ++failed;
        for (si::FileId f : {si::FileId::EMP, si::FileId::HSL, si::FileId::TNM})
          if (si::open_depth(f) != 0) ++failed;
      }
    });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(overlaps, 0);
  const std::vector<si::Entry>& entries = si::queue_entries();
  ASSERT_EQ(entries.size(), size_t{2} * kThreads * kCalls);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], once[i % 2]) << i;
  EXPECT_EQ(kh_date_to_day(DICNOM_GLO_F_INICIAL), *kuota::parse_iso_date("2026-02-01"));
  EXPECT_EQ(kh_date_to_day(DICNOM_GLO_F_FINAL), *kuota::parse_iso_date("2026-02-28"));
}

}  // namespace
}  // namespace kuota::faults
