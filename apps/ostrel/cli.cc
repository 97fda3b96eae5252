/*
 * Dispatches a command line to one handler. kCommands maps each command word to its handler, and
 * some words share one, like login and enroll. Main finds the handler for args[0], passes it the
 * remaining arguments, and flushes out. The outcome then becomes the exit status: 0, the code of
 * an ExitRequest, or 1 with a failure line. A missing or unknown command prints the usage and
 * gives 2. The usage text is built once from kListed in padded columns.
 */
#include "cli.h"

#include <ostream>
#include <string_view>

#include "base/flag.h"
#include "base/gofmt.h"
#include "commands.h"

namespace ostrel {
namespace {

struct Command {
  std::string_view word;
  Handler handler;
};

// Every word in kListed appears here too. Words found only here still run but are not shown in the
// usage.
constexpr Command kCommands[] = {
    {"scan", cmdScan},       {"watch", cmdWatch},
    {"read", cmdRead},       {"login", cmdLogin},
    {"enroll", cmdLogin},    {"run", cmdRun},
    {"ui", cmdUI},           {"discover", cmdDiscover},
    {"convert", cmdConvert}, {"dump", cmdDump},
    {"fixture", cmdFixture}, {"report", cmdReport},
    {"version", cmdVersion}, {"install-update", cmdInstallUpdate},
    {"reopen-windows", cmdReopenWindows},
};

// The commands the usage text lists, in its order; login, install-update
// and reopen-windows stay unlisted.
struct Listed {
  std::string_view word, args, help;
};
constexpr Listed kListed[] = {
    {"enroll", "", "tie this machine to a shop, once"},
    {"run", "[dir]", "watch, convert and ship unattended (resumes after a restart)"},
    {"ui", "<dir>", "open the control panel in a browser"},
    {"discover", "", "find the EMS export directory on this machine"},
    {"scan", "<dir>", "assess every transaction set once"},
    {"watch", "<dir>", "keep scanning, report on change"},
    {"read", "<dir>", "load ready transactions, run integrity checks"},
    {"convert", "<dir>", "EMS -> BMS XML, plus a printable HTML rendering"},
    {"report", "<dir>", "full report: schemas, findings, samples (redacted)"},
    {"dump", "<file.DBF>", "print a dBase file's schema and records"},
    {"fixture", "<dir>", "write a synthetic EMS transaction set"},
    {"version", "", "print the build version"},
};

std::string pad(std::string_view s, size_t width) {
  std::string out(s);
  // Never truncates: a text at or over width gets no blank and runs into the next column.
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string buildUsage() {
  std::string u = "ostrel - inspect a CIECA EMS export directory\n\nusage:\n";
  // Columns are the word padded to 9 and its arguments padded to 17, so every help text starts at
  // the same place.
  for (const auto& c : kListed) u += "  ostrel " + pad(c.word, 9) + pad(c.args, 17) + std::string(c.help) + "\n";
  u += "\nrun any subcommand with -h for its options.\n";
  return u;
}

}  // namespace

const std::string& UsageText() {
  // Built on the first call; C++ initialises a local static once, even with concurrent callers.
  static const std::string usage = buildUsage();
  return usage;
}

std::string FailureLine(const std::string& word, const base::Error& e) {
  return "ostrel " + word + ": " + e.Message() + "\n";
}

base::Error NotAvailable(const std::string& word) {
  return base::Error(word + " is not available in this build");
}

int Main(const std::vector<std::string>& args, Env& env) {
  if (args.empty()) {
    env.err << UsageText();
    return 2;
  }
  const std::string& word = args[0];
  Handler handler = nullptr;
  for (const auto& c : kCommands)
    if (c.word == word) handler = c.handler;
  if (!handler) {
    env.err << "unknown command " << base::Quote(word) << "\n\n" << UsageText();
    return 2;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  base::Outcome st = handler(rest, env);
  // Flushed before any failure line, so the command's own output comes first.
  env.out.flush();
  if (st) return 0;
  // A command ending with base::ExitRequest chooses the status itself and gets no failure line.
  if (const auto* exit = st.error().As<base::ExitRequest>()) return exit->code;
  env.err << FailureLine(word, st.error());
  return 1;
}

}  // namespace ostrel
