// The program's help pages, --version, `kuota help`, and the messages for a command line that
// cannot be used.
#include "usage.hpp"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>

#include "common/nearest.hpp"
#include "common/output.hpp"
#include "version.hpp"

namespace kuota::cli {
namespace {

constexpr size_t kWidth = 80;    // of a help page
constexpr size_t kMaxLeft = 24;  // of its left column, beyond which the text starts below
constexpr size_t kIndent = 2;

std::vector<const CLI::App*> commands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* c) { return !c->get_name().empty(); });
}

bool is_help(const CLI::App& app, const CLI::Option* o) {
  return o == app.get_help_ptr() || o == app.get_help_all_ptr();
}

// "-h, --help" or "--period PERIOD".
std::string option_left(const CLI::Option& o) {
  std::string s;
  for (const auto& n : o.get_snames()) s += (s.empty() ? "-" : ", -") + n;
  for (const auto& n : o.get_lnames()) s += (s.empty() ? "--" : ", --") + n;
  if (!o.get_option_text().empty()) {
    s += " " + o.get_option_text();
  } else if (o.get_type_size() != 0 && !o.get_type_name().empty()) {
    s += " " + o.get_type_name();
  }
  return s;
}

// `text` wrapped at word boundaries into lines of at most `width` characters, every line but
// the first indented by `indent` spaces; a word longer than a line stands alone.
std::string wrap(std::string_view text, size_t width, size_t indent) {
  std::string out, word;
  size_t col = 0;
  std::istringstream in{std::string(text)};
  while (in >> word) {
    if (col > 0 && col + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      col = 0;
    } else if (col > 0) {
      out += ' ';
      ++col;
    }
    out += word;
    col += word.size();
  }
  return out;
}

// A block "Title:" of two columns, the right one wrapped.
std::string rows(std::string_view title,
                 const std::vector<std::pair<std::string, std::string>>& items) {
  if (items.empty()) return {};
  size_t left = 0;
  for (const auto& [l, r] : items) {
    if (l.size() <= kMaxLeft) left = std::max(left, l.size());
  }
  const size_t text_col = kIndent + left + 2;
  std::string out = std::string(title) + ":\n";
  for (const auto& [l, r] : items) {
    out += std::string(kIndent, ' ') + l;
    if (r.empty()) {
      out += '\n';
      continue;
    }
    if (l.size() > left) {
      out += "\n" + std::string(text_col, ' ');
    } else {
      out += std::string(left - l.size() + 2, ' ');
    }
    out += wrap(r, kWidth - text_col, text_col) + "\n";
  }
  return out + "\n";
}

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0  done\n"
    "  1  refused or failed, or check found problems\n"
    "  2  the command line or an input could not be used\n"
    "  3  ended by the operator\n"
    "  4  posted, but the export could not be written\n";

std::string version_text() {
  // libpq gives its version as a number, 150005 for 15.5.
  const int pq = PQlibVersion();
  return std::string("kuota ") + kVersion + "\nSQLite " + sqlite3_libversion() + "\nlibpq " +
         std::to_string(pq / 10000) + "." + std::to_string(pq % 10000) + "\n";
}

// The program and the commands named on its command line, outermost first.
std::vector<const CLI::App*> named_chain(const CLI::App& app) {
  std::vector<const CLI::App*> chain{&app};
  for (;;) {
    const auto named = chain.back()->get_subcommands();
    if (named.empty()) break;
    chain.push_back(named.front());
  }
  return chain;
}

const CLI::App* innermost(const CLI::App& app) {
  return named_chain(app).back();
}

// The command a parse error belongs to: the innermost command that was named, or for
// arguments left over, the innermost one that has some.
const CLI::App* failed_command(const CLI::App& app, const CLI::ParseError& e) {
  const std::vector<const CLI::App*> chain = named_chain(app);
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!(*it)->remaining().empty()) return *it;
    }
  }
  return chain.back();
}

std::vector<std::string> option_names(const CLI::App& cmd) {
  std::vector<std::string> names;
  for (const CLI::Option* o : cmd.get_options()) {
    for (const auto& n : o->get_lnames()) names.push_back("--" + n);
  }
  return names;
}

// A parse error in this program's words.
std::string explain(const CLI::App& cmd, const CLI::ParseError& e) {
  const std::vector<std::string> left = cmd.remaining();
  const bool extras = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
  // An unknown option first: a missing one may be its misspelling.
  for (const std::string& a : left) {
    if (a.size() > 1 && a[0] == '-') {
      const std::string name = a.substr(0, a.find('='));
      return "unknown option '" + name + "'" + did_you_mean(name, option_names(cmd));
    }
  }
  // The program's own arguments are --help, --version and a command.
  if (cmd.get_parent() == nullptr) return "no command given";
  if (extras && !left.empty()) return "unexpected argument '" + left.front() + "'";
  std::string m = e.what();
  // "--period: 1 required PERIOD missing"
  const size_t req = m.find(": 1 required ");
  if (req != std::string::npos && m.size() > 8 && m.compare(m.size() - 8, 8, " missing") == 0) {
    return m.substr(0, req) + " needs a value";
  }
  // A sentence starts in lower case after the prefix; a placeholder (DB) stays as it is.
  if (m.size() > 1 && std::islower(static_cast<unsigned char>(m[1])))
    m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

}  // namespace

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
  std::string s = "Usage: " + name;
  if (!commands_of(*app).empty()) return s + " [OPTIONS] COMMAND [ARGUMENTS]\n";
  bool optional = false;
  for (const CLI::Option* o : app->get_options()) {
    if (o->get_group().empty() || is_help(*app, o)) continue;
    if (!o->nonpositional()) {
      const std::string n = o->get_name(true, false);
      s += o->get_required() ? " " + n : " [" + n + "]";
    } else if (o->get_required()) {
      s += " " + option_left(*o);
    } else {
      optional = true;
    }
  }
  return s + (optional ? " [OPTIONS]\n" : "\n");
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode) const {
  std::string out = make_usage(app, name) + "\n";
  if (!app->get_description().empty()) out += wrap(app->get_description(), kWidth, 0) + "\n\n";
  std::vector<std::pair<std::string, std::string>> args, opts, cmds;
  std::vector<const CLI::Option*> shown = app->get_options();
  // --help last.
  std::stable_partition(shown.begin(), shown.end(),
                        [app](const CLI::Option* o) { return !is_help(*app, o); });
  for (const CLI::Option* o : shown) {
    if (o->get_group().empty()) continue;
    std::string desc = o->get_description();
    if (!o->get_default_str().empty()) desc += " (default: " + o->get_default_str() + ")";
    if (o->nonpositional()) {
      opts.emplace_back(option_left(*o), desc);
    } else {
      args.emplace_back(o->get_name(true, false), desc);
    }
  }
  for (const CLI::App* c : commands_of(*app))
    cmds.emplace_back(c->get_name(), c->get_description());
  out += rows("Arguments", args) + rows("Commands", cmds) + rows("Options", opts);
  const std::string footer = app->get_footer();
  if (!footer.empty()) out += footer + (footer.back() == '\n' ? "\n" : "\n\n");
  return out + kExitStatuses;
}

std::string full_name(const CLI::App& cmd) {
  const CLI::App* parent = cmd.get_parent();
  return parent == nullptr ? cmd.get_name() : full_name(*parent) + " " + cmd.get_name();
}

std::string help_text(const CLI::App& cmd) {
  return cmd.get_formatter()->make_help(&cmd, full_name(cmd), CLI::AppFormatMode::Normal);
}

std::string examples(std::initializer_list<std::string_view> lines) {
  std::string s = "Examples:\n";
  for (std::string_view l : lines) s += "  " + std::string(l) + "\n";
  return s;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& names) {
  // Options are compared without their dashes.
  const auto bare = [](std::string_view s) {
    return s.substr(std::min(s.find_first_not_of('-'), s.size()));
  };
  std::vector<std::string> bare_names;
  for (const std::string& n : names) bare_names.emplace_back(bare(n));
  const std::vector<std::string> found = kuota::nearest_names(bare(word), bare_names, 1);
  if (found.empty()) return {};
  const size_t i =
      std::find(bare_names.begin(), bare_names.end(), found.front()) - bare_names.begin();
  return "; did you mean '" + names[i] + "'?";
}

int usage_error(const CLI::App& cmd, std::string_view message) {
  const std::string name = full_name(cmd);
  const CLI::App* top = &cmd;
  while (top->get_parent() != nullptr) top = top->get_parent();
  const bool own = top == &cmd || cmd.get_name() == "help";
  const std::string help = top->get_name() + " help" + (own ? "" : " " + cmd.get_name());
  std::fprintf(stderr, "%s: %.*s\nTry '%s' for more information.\n", name.c_str(),
               static_cast<int>(message.size()), message.data(), help.c_str());
  return kUnusable;
}

CLI::Validator whole_number(int lo, int hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& v) -> std::string {
        long n = 0;
        size_t used = 0;
        try {
          n = std::stol(v, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != v.size() || !std::isdigit(static_cast<unsigned char>(v[0])) ||
            n < lo || n > hi) {
          return "'" + v + "' is not a whole number from " + range;
        }
        return {};
      },
      "", "whole number");
}

CLI::Validator one_of(std::vector<std::string> words) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    list += (i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ")) + words[i];
  }
  return CLI::Validator(
      [words = std::move(words), list](std::string& v) -> std::string {
        if (std::find(words.begin(), words.end(), v) != words.end()) return {};
        return "'" + v + "' is not " + list;
      },
      "", "one of");
}

void prepare_program(CLI::App& app) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.require_subcommand(1);
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.set_version_flag("--version", version_text, "Show the versions of kuota, SQLite and libpq and exit");
}

void finish_program(CLI::App& app, int& status) {
  std::vector<std::string> names;
  for (CLI::App* c : app.get_subcommands([](CLI::App* c) { return !c->get_name().empty(); })) {
    names.push_back(c->get_name());
  }
  auto* help = app.add_subcommand("help", "Show the help of the program or of a command");
  auto command = std::make_shared<std::string>();
  help->add_option("COMMAND", *command, "The command (default: the program)");
  help->footer(examples({"kuota help", "kuota help run"}));
  help->callback([&app, &status, help, command, names] {
    if (command->empty()) {
      std::fputs(help_text(app).c_str(), stdout);
      status = kDone;
      return;
    }
    for (const CLI::App* c : commands_of(app)) {
      if (c->get_name() == *command) {
        std::fputs(help_text(*c).c_str(), stdout);
        status = kDone;
        return;
      }
    }
    status =
        usage_error(*help, "unknown command '" + *command + "'" + did_you_mean(*command, names));
  });
  app.footer(
      examples({"kuota init payroll.db --sample", "kuota run payroll.db --period MEN-2026-03"}) +
      "\n'kuota help COMMAND' shows the arguments and options of a command.\n");
}

int run_program(CLI::App& app, int argc, char** argv, const int& status) {
  // The first word that is not an option names the command.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') continue;
    std::vector<std::string> names;
    for (const CLI::App* c : commands_of(app)) names.push_back(c->get_name());
    if (std::find(names.begin(), names.end(), a) == names.end()) {
      return usage_error(app, "unknown command '" + std::string(a) + "'" + did_you_mean(a, names));
    }
    break;
  }
  const CLI::App* ran = &app;
  int result = status;
  try {
    app.parse(argc, argv);
    ran = innermost(app);
    result = status;
  } catch (const CLI::CallForHelp& e) {
    ran = failed_command(app, e);
    std::fputs(help_text(*ran).c_str(), stdout);
    result = kDone;
  } catch (const CLI::CallForVersion& e) {
    std::fputs(e.what(), stdout);
    result = kDone;
  } catch (const CLI::ParseError& e) {
    const CLI::App* cmd = failed_command(app, e);
    return usage_error(*cmd, explain(*cmd, e));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", app.get_name().c_str(), e.what());
    return kFailed;
  }
  // Whatever a command left unwritten on standard output (a help page, the version) is
  // written here, and a failure to write it is a failure of the command.
  Output out(stdout, "standard output");
  if (Status s = out.flush(); !s.ok() && result == kDone) {
    std::fprintf(stderr, "%s: %s\n", full_name(*ran).c_str(), s.message().c_str());
    return kFailed;
  }
  return result;
}

}  // namespace kuota::cli
