// tests/browser/chromium.hpp: a headless Chromium driven over the DevTools protocol through a
// pipe (--remote-debugging-pipe), to load a page as a reader's browser would and see what it
// did: console errors, requests, the DOM, a screenshot. Test code: failures throw
// std::runtime_error. Thread rule: one thread per Chromium.
#pragma once

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kuota::browser {

// The browser the tests use: $KUOTA_CHROMIUM, or Debian's /usr/bin/chromium. Empty when there
// is none to run.
std::string find_chromium();

class Chromium {
 public:
  // Starts `exe` headless with a fresh profile in a temporary folder (removed when done), no
  // network services, and --no-sandbox only when running as root.
  explicit Chromium(const std::string& exe);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Sends a command (to the page session `session`, or to the browser when empty) and returns
  // its result; events that come meanwhile are kept for events().
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& session = "", double timeout_s = 60);
  // Waits for an event named `method` (of `session`) that has not been waited for yet.
  nlohmann::json wait_event(const std::string& method, const std::string& session,
                            double timeout_s = 60);
  // Marks every event so far as passed over by wait_event.
  void pass_over() { waited_ = events_.size(); }
  // Every event received so far, in order.
  const std::vector<nlohmann::json>& events() const { return events_; }
  // The last lines Chromium wrote to its standard error, for a message.
  std::string log_tail() const;

 private:
  nlohmann::json next(double deadline);  // the next message, waiting until `deadline`
  void send(const nlohmann::json& message);

  std::string profile_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;  // our ends of the pipes
  std::string pending_;      // bytes read and not yet a whole message
  int next_id_ = 1;
  std::vector<nlohmann::json> events_;
  size_t waited_ = 0;  // events_ before this were handed out by wait_event or passed over
};

// What loading a page showed.
struct PageReport {
  std::vector<std::string> errors;    // console errors, uncaught exceptions, error log entries
  std::vector<std::string> requests;  // every request for something not in a file: data: or about:
  nlohmann::json value;               // what the expression gave (null without one)
  double load_ms = 0;                 // from navigation to the load event
  int width = 0, height = 0;          // of the screenshot, in pixels (0: none taken)
  size_t inked = 0;                   // its pixels that are not near white
  size_t colours = 0;                 // distinct colours among its pixels (up to 4096 counted)
};

struct PageOptions {
  int width = 1100;               // of the window, in CSS pixels
  int max_height = 6000;          // the screenshot covers the page up to this height
  std::string expression;         // evaluated in the page after its load; empty: none
  std::string screenshot;         // the PNG is written here; empty: taken, not kept
};

// Loads the HTML file `path` in a new page of `browser` and reports.
PageReport load_page(Chromium& browser, const std::string& path, const PageOptions& options);

}  // namespace kuota::browser
