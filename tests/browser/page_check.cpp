// page_check: loads an HTML file in headless Chromium and prints, as one JSON object, what the
// browser saw: console errors, requests that left the file, the value of an expression
// evaluated in the page, the load time and how much of the screenshot is drawn on.
//
//   page_check PAGE.html [--screenshot OUT.png] [--width PX] [--max-height PX] [--eval-file JS]
//
// Exit status: 0 the page was loaded (the report says how it went); 1 it could not be;
// 77 there is no Chromium to run (see find_chromium).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "chromium.hpp"

int main(int argc, char** argv) {
  using kuota::browser::PageOptions;
  PageOptions options;
  std::string page;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--screenshot" && has_value) {
      options.screenshot = argv[++i];
    } else if (a == "--width" && has_value) {
      options.width = std::atoi(argv[++i]);
    } else if (a == "--max-height" && has_value) {
      options.max_height = std::atoi(argv[++i]);
    } else if (a == "--eval-file" && has_value) {
      std::ifstream f(argv[++i]);
      std::stringstream ss;
      ss << f.rdbuf();
      if (!f) {
        std::fprintf(stderr, "page_check: cannot read %s\n", argv[i]);
        return 1;
      }
      options.expression = ss.str();
    } else if (page.empty() && a.rfind("--", 0) != 0) {
      page = a;
    } else {
      std::fprintf(stderr,
                   "usage: page_check PAGE.html [--screenshot OUT.png] [--width PX] "
                   "[--max-height PX] [--eval-file JS]\n");
      return 1;
    }
  }
  if (page.empty() || options.width <= 0 || options.max_height <= 0) {
    std::fprintf(stderr, "page_check: a page and positive sizes are needed\n");
    return 1;
  }
  const std::string exe = kuota::browser::find_chromium();
  if (exe.empty()) {
    std::fprintf(stderr, "page_check: no Chromium (install Debian's chromium or set KUOTA_CHROMIUM)\n");
    return 77;
  }
  try {
    kuota::browser::Chromium browser(exe);
    const auto r = kuota::browser::load_page(browser, page, options);
    nlohmann::json out = {{"errors", r.errors},
                          {"requests", r.requests},
                          {"value", r.value},
                          {"load_ms", r.load_ms},
                          {"screenshot",
                           {{"width", r.width},
                            {"height", r.height},
                            {"inked", r.inked},
                            {"colours", r.colours}}}};
    std::cout << out.dump() << std::endl;
    return std::cout ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_check: %s: %s\n", page.c_str(), e.what());
    return 1;
  }
}
