// The handset program: reads the command line and hands each command to its
// part (run to sim/cli, trace to the trace tool); nothing else lives here.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/appfiles.h"
#include "app/devices.h"
#include "cli/newapp.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/status.h"
#include "core/files.h"
#include "core/suggest.h"
#include "core/utf8.h"
#include "tracetool/summary.h"
#include "version_text.h"

namespace {

using namespace sim;
using cli::say;

// handset trace FILE: the summary (the default; --summary asks for it too).
int summarize(const std::string& file) {
  if (file.empty()) {
    say("trace: missing FILE (handset trace FILE)");
    return cli::kBadArgs;
  }
  // The error_code overload does not throw. A status that fails for another reason than a missing
  // file, such as a folder that may not be searched, is neither not_found nor directory and goes
  // on to the checks after these two.
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(file, ec).type();
  if (type == std::filesystem::file_type::not_found) {
    say("trace: " + file + ": no such file");
    return cli::kBadArgs;
  }
  if (type == std::filesystem::file_type::directory) {
    say("trace: " + file + ": a folder, not a trace file");
    return cli::kBadArgs;
  }
  // A device or FIFO need not end: only a file's trace is read.
  if (std::string why = sim::notRegularFile(file); !why.empty()) {
    say("trace: " + file + ": " + why);
    return cli::kBadArgs;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // errno is copied at once, since building the message can change it. ENOENT is still possible
    // here although the status above found the file: it may have gone in between.
    const int error = errno;
    say("trace: " + file + ": " +
        (error == ENOENT ? std::string("no such file")
                         : "cannot read (" + std::string(std::strerror(error)) + ")"));
    return cli::kBadArgs;
  }
  // The summary is gathered in memory and printed only after traceSummary has succeeded, so a
  // trace that fails half way leaves no partial summary on standard output.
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
  // printf's buffer is emptied before the error lines, so the list comes first when both end up on
  // one terminal.
  std::fflush(stdout);
  for (const std::string& why : found.errors) say(printableUtf8(why));
  // Errors do not hide the list: the apps found are printed all the same, and the status still
  // tells that something went wrong.
  return found.errors.empty() ? cli::kOk : cli::kBadArgs;
}

// handset devices: one line each, "NAME WxH font SIZE px [FILE] [TITLE]", and
// the soft-key labels when the profile names them.
int listDevices(const std::vector<std::string>& extras) {
  if (!extras.empty()) {
    say("devices: unexpected argument '" + extras[0] + "'");
    return cli::kBadArgs;
  }
  DeviceSearch found = findDevices();
  for (const DeviceInfo& d : found.devices) {
    const std::string screen = std::to_string(d.screenWidth) + "x" + std::to_string(d.screenHeight);
    std::string line = d.name;
    // Each column is padded with at least one blank, so a long name moves the rest along instead
    // of running into it. A name of 3 characters is filled to 11, one of 14 to 15.
    line.resize(std::max<size_t>(line.size() + 1, 11), ' ');
    line += screen;
    line.resize(std::max<size_t>(line.size() + 1, 21), ' ');
    line += "font " + std::to_string(d.fontSize) + " px";
    if (!d.fontFile.empty()) line += " " + d.fontFile;
    // One label is enough for this part; the key without one is shown as a dash, so Menu alone as
    // the first label gives "Menu / -".
    if (!d.soft1.empty() || !d.soft2.empty())
      line += ", soft keys " + (d.soft1.empty() ? "-" : d.soft1) + " / " +
              (d.soft2.empty() ? "-" : d.soft2);
    if (!d.title.empty()) line += "  " + d.title;
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  for (const std::string& why : found.errors) say(why);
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
    case cli::Command::kRun: {
      const int status = cli::run(line.run);
#ifdef __EMSCRIPTEN__
      // Once the loop has slept (Asyncify unwound main for it), what main
      // returns reaches no one: the web form ends with the status here.
      std::exit(status);
#endif
      return status;
    }
    case cli::Command::kTrace:
      if (!line.extras.empty()) {
        const std::string& extra = line.extras[0];
        if (extra.rfind("--", 0) == 0) {
          const std::string option = extra.substr(0, extra.find('='));
          const std::string near = nearestWord(option, {"--summary", "--help"});
          say("trace: unknown option '" + option + "' (" +
              (near.empty() ? "see handset --help" : "did you mean '" + near + "'?") + ")");
        } else {
          say("trace: unexpected argument '" + extra + "' (one FILE only)");
        }
        return cli::kBadArgs;
      }
      return summarize(line.traceFile);
    case cli::Command::kApps:
      return listApps(line.extras);
    case cli::Command::kDevices:
      return listDevices(line.extras);
    case cli::Command::kNew:
      if (!line.extras.empty()) {
        say("new: unexpected argument '" + line.extras[0] + "' (handset new NAME [DIR])");
        return cli::kBadArgs;
      }
      return cli::newApplet(line.newName, line.newDir);
    case cli::Command::kUnknown:
      break;
  }
  const std::string command = line.extras.empty() ? std::string() : line.extras[0];
  // Before a command only --help and --version are options.
  if (command.rfind("--", 0) == 0) {
    const std::string option = command.substr(0, command.find('='));
    const std::string near = nearestWord(option, {"--help", "--version"});
    say("unknown option '" + option + "' (" +
        (near.empty() ? std::string("handset --help, or handset run APP [options]")
                      : "did you mean '" + near + "'?") +
        ")");
    return cli::kBadArgs;
  }
  const std::string near = nearestWord(command, {"run", "apps", "devices", "trace", "new", "help"});
  say("unknown command '" + command + "' (" +
      (near.empty() ? std::string("handset run APP [options], handset apps, handset devices, "
                                  "handset trace FILE, handset new NAME, "
                                  "handset --help")
                    : "did you mean '" + near + "'?") +
      ")");
  return cli::kBadArgs;
}
