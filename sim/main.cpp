// The handset program: reads the command line and hands each command to its
// part (run to sim/cli, trace to the trace tool); nothing else lives here.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/appfiles.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/status.h"
#include "core/files.h"
#include "core/utf8.h"
#include "tracetool/summary.h"
#include "version_text.h"

namespace {

using namespace sim;
using cli::say;

// handset trace FILE --summary
int summarize(const std::string& file, bool summary) {
  if (file.empty()) {
    say("trace: missing FILE (handset trace FILE --summary)");
    return cli::kBadArgs;
  }
  if (!summary) {
    say("trace: say what to make of " + file + " (handset trace FILE --summary)");
    return cli::kBadArgs;
  }
  // A device or FIFO need not end: only a file's trace is read.
  if (std::string why = sim::notRegularFile(file); !why.empty()) {
    say("trace: cannot read '" + file + "': " + why);
    return cli::kBadArgs;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    say("trace: cannot read '" + file + "'");
    return cli::kBadArgs;
  }
  std::ostringstream out;
  std::string why;
  if (!sim::traceSummary(in, file, out, &why)) {
    say("trace: " + why);
    return cli::kBadArgs;
  }
  std::cout << out.str();
  return cli::kOk;
}

// handset apps
int listApps(const std::vector<std::string>& extras) {
  if (!extras.empty()) {
    say("apps: unexpected argument '" + extras[0] + "'");
    return cli::kBadArgs;
  }
  AppSearch found = findApps();
  // Names and paths come from file names: a newline or a terminal's escape in
  // one is shown as \xNN, never passed to the terminal.
  for (const AppInfo& app : found.apps)
    std::printf("%-10s %-12s 0x%04X%s%s%s\n", printableUtf8(app.name).c_str(),
                printableUtf8(app.module).c_str(), static_cast<unsigned>(app.cls),
                app.title.empty() ? "" : " ", printableUtf8(app.title).c_str(),
                ::access(app.module.c_str(), R_OK) == 0 ? "" : " (module missing)");
  std::fflush(stdout);
  for (const std::string& why : found.errors) say(printableUtf8(why));
  return found.errors.empty() ? cli::kOk : cli::kBadArgs;
}

}  // namespace

int main(int argc, char** argv) {
  const cli::CommandLine line = cli::parseCommandLine(argc, argv, std::cout, std::cerr);
  switch (line.command) {
    case cli::Command::kExit:
      return line.status;
    case cli::Command::kVersion:
      std::cout << handsetVersionText() << "\n";
      return cli::kOk;
    case cli::Command::kRun:
      return cli::run(line.run);
    case cli::Command::kTrace:
      if (!line.extras.empty()) {
        const std::string& extra = line.extras[0];
        say(extra.rfind("--", 0) == 0 ? "trace: unknown option '" + extra + "' (see handset --help)"
                                      : "trace: unexpected argument '" + extra + "' (one FILE only)");
        return cli::kBadArgs;
      }
      return summarize(line.traceFile, line.traceSummary);
    case cli::Command::kApps:
      return listApps(line.extras);
    case cli::Command::kUnknown:
      break;
  }
  const std::string command = line.extras.empty() ? std::string() : line.extras[0];
  say("unknown command '" + command +
      "' (handset run APP [options], handset apps, handset trace FILE --summary, handset "
      "--help)");
  return cli::kBadArgs;
}
