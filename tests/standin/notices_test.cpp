// Trace notices and message boxes: what the handler is told, and the end of the application.
#include <cstdlib>

#include "helpers.hpp"

namespace kuota::standin {
namespace {

TEST(Notices, TheHandlerSeesEveryNotice) {
  std::vector<Notice> seen;
  // Answering Continue lets the call that raised the notice return, so all three calls below run
  // and `seen` keeps them in call order.
  set_notice_handler([&](const Notice& n) {
    seen.push_back(n);
    return Answer::Continue;
  });
  kh_trace(" Saldo 800");
  EXPECT_EQ(kh_message("Error de Ejecución del DLL : 2 x.DLL", "", KH_ICON_QUESTION, KH_BUTTON_OK,
                       KH_BUTTON_OK),
            KH_BUTTON_OK);
  // A null text still raises a notice, which reaches the handler as an empty string and not as a
  // null pointer.
  kh_trace(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, Notice::Trace);
  EXPECT_EQ(seen[0].text, " Saldo 800");
  EXPECT_EQ(seen[1].kind, Notice::Message);
  EXPECT_EQ(seen[1].text, "Error de Ejecución del DLL : 2 x.DLL");
  EXPECT_EQ(seen[1].caption, "");
  EXPECT_EQ(seen[1].icon, KH_ICON_QUESTION);
  EXPECT_EQ(seen[1].buttons, KH_BUTTON_OK);
  EXPECT_EQ(seen[1].default_button, KH_BUTTON_OK);
  EXPECT_EQ(seen[2].text, "");
}

TEST(NoticesDeathTest, EndingTheApplicationEndsTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Called inside each EXPECT_EXIT statement, so the ending handler is installed in the child
  // process and the parent keeps its own.
  const auto end_at_notice = [] { set_notice_handler([](const Notice&) { return Answer::End; }); };
  EXPECT_EXIT(
      {
        end_at_notice();
        kh_trace("x");
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        end_at_notice();
        set_end_handler([] {});  // returns: the host ends the process all the same
        kh_message("x", "", 0, KH_BUTTON_OK, KH_BUTTON_OK);
      },
      testing::ExitedWithCode(3), "");
  // Code 7 instead of 3 shows that the end handler runs before the host's own exit. The case above
  // shows that a handler which returns changes nothing: the code is still 3.
  EXPECT_EXIT(
      {
        end_at_notice();
        set_end_handler([] { std::_Exit(7); });
        kh_trace("x");
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace kuota::standin
