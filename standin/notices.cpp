// Operator notices: trace prompts and message boxes, decided by the installed handler.
#include <cstdlib>

#include "standin/state.hpp"

using namespace kuota;
using namespace kuota::standin;

namespace {

std::function<Answer(const Notice&)> g_notice_handler;
std::function<void()> g_end_handler;

// Asks the operator; returns only when the operator lets the call go on.
void show(const Notice& n) {
  if (!g_notice_handler || g_notice_handler(n) != Answer::End) return;
  if (g_end_handler) g_end_handler();
  std::_Exit(3);
}

}  // namespace

void standin::set_notice_handler(std::function<Answer(const Notice&)> handler) {
  g_notice_handler = std::move(handler);
}

void standin::set_end_handler(std::function<void()> handler) {
  g_end_handler = std::move(handler);
}

void detail::reset_notices() {
  g_notice_handler = nullptr;
  g_end_handler = nullptr;
}

extern "C" void kh_trace(const char* text) {
  Notice n;
  n.kind = Notice::Trace;
  n.text = text ? text : "";
  show(n);
}

extern "C" int32_t kh_message(const char* text, const char* caption, int32_t icon, int32_t buttons,
                              int32_t default_button) {
  Notice n;
  n.kind = Notice::Message;
  n.text = text ? text : "";
  n.caption = caption ? caption : "";
  n.icon = icon;
  n.buttons = buttons;
  n.default_button = default_button;
  n.call_failure = detail::thread_state().call_failure;
  show(n);
  return default_button != 0 ? default_button : KH_BUTTON_OK;
}
