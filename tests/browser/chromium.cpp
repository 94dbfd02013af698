// tests/browser/chromium.cpp: starting Chromium, the protocol over its pipe, loading a page.
#include "chromium.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "png.hpp"

namespace kuota::browser {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs a browser as a child process and trades JSON messages with it over two pipes, each message
// ended by a zero byte. `call` numbers a command, sends it and reads through `next` until the
// answer with that number arrives; messages without an id collect in `events_`, which `wait_event`
// walks with the cursor `waited_`. `load_page` builds on these: it attaches to a page, switches on
// event domains, navigates, waits for the load, takes the screenshot and sorts the events gathered
// meanwhile into errors and requests. Deadlines are absolute readings of the steady clock, in
// seconds.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string file_url(const std::string& path) {
  const std::string abs = fs::absolute(path).lexically_normal().string();
  std::string url = "file://";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      url += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    }
  }
  return url;
}

// Shifts 6 bits in per character and takes a byte out once 8 are there. For "TW", 19 * 64 + 22 =
// 1238 holds 12 bits; 1238 >> 4 is 77, 'M', and 4 bits wait for the next character. Bits left at
// the end are padding and are dropped.
std::string base64_decode(const std::string& in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else continue;  // padding, line breaks
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The text of a console call's arguments.
std::string console_text(const json& args) {
  std::string text;
  for (const json& a : args) {
    if (!text.empty()) text += ' ';
    // Strings go in bare and other values as JSON; an object sent without its value is shown by
    // its description.
    if (a.contains("value"))
      text += a["value"].is_string() ? a["value"].get<std::string>() : a["value"].dump();
    else if (a.contains("description"))
      text += a["description"].get<std::string>();
  }
  return text;
}

}  // namespace

std::string find_chromium() {
  // A variable that is set but names nothing executable gives an empty result; it does not fall
  // back to the system's browser.
  if (const char* e = std::getenv("KUOTA_CHROMIUM"); e && *e)
    return ::access(e, X_OK) == 0 ? e : "";
  return ::access("/usr/bin/chromium", X_OK) == 0 ? "/usr/bin/chromium" : "";
}

Chromium::Chromium(const std::string& exe) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/kuota-chromium-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  profile_ = dir;
  int in[2], out[2];  // in: we write, Chromium reads (its fd 3); out: the other way (its fd 4)
  // Close-on-exec keeps the original ends out of the browser. If it inherited our write end, it
  // would not see its input end when we close ours.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

  std::vector<std::string> args = {exe,
                                   "--headless",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_ + "/profile",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--disable-dev-shm-usage",
                                   "--hide-scrollbars",
                                   "--mute-audio"};
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
  args.push_back("about:blank");
  // These pointers lead into the strings of `args`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = profile_ + "/chromium.log";

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Out of the way of 3 and 4 first, then onto them (dup2 clears close-on-exec).
    const int r = ::fcntl(in[0], F_DUPFD_CLOEXEC, 10), w = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10);
    const int l = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (r < 0 || w < 0 || l < 0 || null < 0 || ::dup2(r, 3) < 0 || ::dup2(w, 4) < 0 ||
        ::dup2(null, 0) < 0 || ::dup2(l, 1) < 0 || ::dup2(l, 2) < 0)
      std::_Exit(126);
    ::execv(exe.c_str(), argv.data());
    // _Exit skips the exit handlers and stdio buffers copied from the parent. The parent learns of
    // a failed start only when it next uses the pipes.
    std::_Exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The browser's ends were closed just above in this process; otherwise `next` could not see the
  // end of the pipe when the browser exits.
  to_ = in[1];
  from_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);  // a browser that is gone is a failed write, not our end
}

Chromium::~Chromium() {
  if (pid_ > 0 && to_ >= 0) {
    try {
      // Asks for an orderly exit, for at most 5 seconds once sent. A failure must not leave the
      // destructor, as that would terminate the program.
      call("Browser.close", json::object(), "", 5);
    } catch (const std::exception&) {
      // It is ended below.
    }
  }
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
  if (pid_ > 0) {
    int status = 0;
    bool reaped = false;
    // 100 tries 50 ms apart give the browser about 5 seconds to exit before it is killed; the
    // waitpid calls also keep it from staying a zombie.
    for (int i = 0; i < 100 && !reaped; ++i) {
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  // The folder goes after the browser has been reaped, since a running one could still write
  // there. With the error code, a failed removal does not throw.
  std::error_code ec;
  fs::remove_all(profile_, ec);
}

std::string Chromium::log_tail() const {
  std::ifstream f(profile_ + "/chromium.log");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  // Keeps the last 2000 bytes, so the text may start in the middle of a line. A log that cannot be
  // opened gives an empty string.
  return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

void Chromium::send(const json& message) {
  std::string text = message.dump();
  // The zero byte ends the message. It cannot occur earlier, because JSON text escapes control
  // characters.
  text += '\0';
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of a long message, so the loop goes on from `done`.
    const ssize_t n = ::write(to_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("Chromium is gone; its log:\n" + log_tail());
    done += static_cast<size_t>(n);
  }
}

json Chromium::next(double deadline) {
  for (;;) {
    // One read can bring several messages or half of one. Whole ones already buffered are handed
    // out before the deadline is looked at, and a partial one stays for the next read.
    if (const size_t end = pending_.find('\0'); end != std::string::npos) {
      json m = json::parse(pending_.substr(0, end));
      pending_.erase(0, end + 1);
      return m;
    }
    const double left = deadline - now_s();
    if (left <= 0) throw std::runtime_error("Chromium did not answer in time; its log:\n" + log_tail());
    pollfd p{from_, POLLIN, 0};
    // Rounded up: 0.4 ms left would otherwise become a timeout of 0 and make the loop spin until
    // the deadline.
    const int r = ::poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[1 << 16];
    const ssize_t n = ::read(from_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("Chromium ended; its log:\n" + log_tail());
    pending_.append(buf, static_cast<size_t>(n));
  }
}

json Chromium::call(const std::string& method, json params, const std::string& session,
                    double timeout_s) {
  const int id = next_id_++;
  json m = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) m["sessionId"] = session;
  send(m);
  // One deadline covers the whole wait, so a stream of events cannot prolong it.
  const double deadline = now_s() + timeout_s;
  for (;;) {
    json r = next(deadline);
    if (!r.contains("id")) {
      events_.push_back(std::move(r));
      continue;
    }
    // An answer with another number belongs to an earlier call that gave up waiting, and is
    // dropped.
    if (r["id"] != id) continue;
    if (r.contains("error")) throw std::runtime_error(method + ": " + r["error"].dump());
    return r.value("result", json::object());
  }
}

json Chromium::wait_event(const std::string& method, const std::string& session,
                          double timeout_s) {
  const auto matches = [&](const json& e) {
    return e.value("method", "") == method && e.value("sessionId", "") == session;
  };
  // Events passed on the way to a match count as waited for too. With A, B stored, waiting for B
  // moves the cursor to 2, and a later wait for A needs a new A; both stay in `events_`.
  for (; waited_ < events_.size(); ++waited_)
    if (matches(events_[waited_])) return events_[waited_++];
  const double deadline = now_s() + timeout_s;
  for (;;) {
    json r = next(deadline);
    if (r.contains("id")) continue;  // an answer no call waits for
    events_.push_back(std::move(r));
    waited_ = events_.size();
    if (matches(events_.back())) return events_.back();
  }
}

PageReport load_page(Chromium& b, const std::string& path, const PageOptions& o) {
  PageReport report;
  std::string target;
  const json targets = b.call("Target.getTargets");
  for (const json& t : targets["targetInfos"])
    if (t.value("type", "") == "page") target = t["targetId"];
  if (target.empty())
    target = b.call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
  // With `flatten`, messages of the page carry a sessionId at their top level, which `call` sets
  // and `wait_event` compares.
  const std::string session =
      b.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
  // Enabled before navigating, so that what the page does early in its load is reported too.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"})
    b.call(domain, json::object(), session);
  const auto viewport = [&](int height) {
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", o.width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
           session);
  };
  viewport(900);

  // `first` bounds the events reported below; passing over the older ones keeps an earlier load
  // event from ending the wait for this page.
  const size_t first = b.events().size();
  b.pass_over();
  const double t0 = now_s();
  const json nav = b.call("Page.navigate", {{"url", file_url(path)}}, session);
  // A failed navigation comes back as a normal result with an errorText, so `call` does not throw
  // for it.
  if (nav.contains("errorText") && !nav["errorText"].get<std::string>().empty())
    throw std::runtime_error("cannot open " + path + ": " + nav["errorText"].get<std::string>());
  b.wait_event("Page.loadEventFired", session);
  report.load_ms = (now_s() - t0) * 1000;

  if (!o.expression.empty()) {
    const json r = b.call("Runtime.evaluate",
                          {{"expression", o.expression}, {"returnByValue", true}}, session);
    // A script that throws is likewise a successful answer, told apart by this field.
    if (r.contains("exceptionDetails"))
      throw std::runtime_error("the expression failed: " + r["exceptionDetails"].dump());
    report.value = r["result"].value("value", json());
  }

  const json metrics = b.call("Page.getLayoutMetrics", json::object(), session);
  const double h = metrics["cssContentSize"]["height"].get<double>();
  // The window grows to the page's height so the screenshot shows it whole, within 1 and
  // `max_height`: with a limit of 6000, 1234.2 gives 1235 and 7200 gives 6000.
  viewport(std::max(1, std::min(o.max_height, static_cast<int>(std::ceil(h)))));
  const std::string png =
      base64_decode(b.call("Page.captureScreenshot", {{"format", "png"}}, session)["data"]);
  if (!o.screenshot.empty()) {
    std::ofstream f(o.screenshot, std::ios::binary | std::ios::trunc);
    f.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!f.flush()) throw std::runtime_error("cannot write " + o.screenshot);
  }
  const Ink ink = measure_png(png);
  report.width = ink.width;
  report.height = ink.height;
  report.inked = ink.inked;
  report.colours = ink.colours;

  // Read last, so that errors raised by the expression or while the screenshot was taken are
  // included.
  for (size_t i = first; i < b.events().size(); ++i) {
    const json& e = b.events()[i];
    if (e.value("sessionId", "") != session) continue;
    const std::string m = e.value("method", "");
    const json& p = e["params"];
    if (m == "Runtime.consoleAPICalled") {
      const std::string type = p.value("type", "");
      if (type == "error" || type == "assert")
        report.errors.push_back("console." + type + ": " + console_text(p["args"]));
    } else if (m == "Runtime.exceptionThrown") {
      const json& d = p["exceptionDetails"];
      report.errors.push_back("exception: " + (d.contains("exception")
                                                   ? d["exception"].value("description", "")
                                                   : d.value("text", "")));
    } else if (m == "Log.entryAdded") {
      const json& entry = p["entry"];
      if (entry.value("level", "") == "error")
        report.errors.push_back("log: " + entry.value("text", "") + " " + entry.value("url", ""));
    } else if (m == "Network.requestWillBeSent") {
      const std::string url = p["request"].value("url", "");
      // rfind from position 0 tests the start only: a "data:" further inside an address does not
      // exempt it.
      if (url.rfind("file:", 0) != 0 && url.rfind("data:", 0) != 0 && url.rfind("about:", 0) != 0)
        report.requests.push_back(url);
    }
  }
  return report;
}

}  // namespace kuota::browser
