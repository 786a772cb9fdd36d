// The options' checks and messages: each bad value is one line naming the
// option and what is wrong, with exit status 2; the parser's own messages are
// rewritten by hand, without a regular expression.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/status.h"

namespace {

using sim::cli::CommandLine;

// Feeds argument lists to the command line parser and compares the resulting command, status and
// texts, mostly from tables with one row per case. Tests of whole command lines go through
// parse(), which supplies the program name and gathers both streams with the parsed line. The
// checks of --connect-to values, of rewritten parser messages and of combined statuses call their
// functions directly. The replay test goes the other way, from parsed options back to a command
// line.
struct Parsed {
  CommandLine line;
  std::string out, err;
};

// The program name goes in before the pointers are taken: argv points into the strings of args,
// and an insertion afterwards could move them and leave the pointers dangling.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "handset");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Parsed p;
  p.line = sim::cli::parseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CliOptions, ABadValueIsOneLineNamingTheOptionAndExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  // Some rows mark fine borders. '1e3' is refused as a timeout although it reads as a number
  // elsewhere, while 2.5 is accepted in the next test. A value after '=' is cut off before an
  // unknown name is reported, so '--bogus=3' is named '--bogus'. A near miss such as '--headles'
  // gets a suggestion, where '--bogus' is sent to the help.
  const Case cases[] = {
      {{"run", "x", "--class"}, "--class: needs a value (ID)"},
      {{"run", "x", "--class", "0"},
       "--class: '0' is not a class identifier (hex 0x... or decimal, not 0)"},
      {{"run", "x", "--screen", "0x5"},
       "--screen: '0x5' is not WxH with sizes from 1 to 4096 (for example 176x220)"},
      {{"run", "x", "--scale", "9"}, "--scale: '9' is not a number from 1 to 8"},
      {{"run", "x", "--fail-alloc", "0"}, "--fail-alloc: '0' is not a number from 1 to 4294967295"},
      {{"run", "x", "--timeout", "0"}, "--timeout: '0' is not a positive number of seconds"},
      {{"run", "x", "--timeout", "1e3"}, "--timeout: '1e3' is not a positive number of seconds"},
      {{"run", "x", "--script", ""}, "--script: needs a file name or '-'"},
      {{"run", "x", "--headless=1"}, "--headless: takes no value"},
      {{"run", "x", "--connect-to", "a:1:b"},
       "--connect-to: 'a:1:b': expected four fields HOST:PORT:ADDR:PORT, got 3"},
      {{"run", "x", "--exercise", "5", "--script", "s"},
       "--exercise: cannot be combined with --script"},
      {{"run", "x", "--seed", "4"}, "--seed: needs --exercise"},
      {{"run", "x", "--bogus=3"}, "unknown option '--bogus' (see handset --help)"},
      {{"run", "x", "--headles"}, "unknown option '--headles' (did you mean '--headless'?)"},
      {{"run", "x", "--sript=a"}, "unknown option '--sript' (did you mean '--script'?)"},
      {{"run", "x", "--heap-reprot"},
       "unknown option '--heap-reprot' (did you mean '--heap-report'?)"},
      {{"run", "x", "y"}, "unexpected argument 'y' (one APP only)"},
      {{"run"}, "run: missing APP (an app name from 'handset apps', or a module path)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    Parsed p = parse(c.args);
    EXPECT_EQ(p.line.command, sim::cli::Command::kExit);
    EXPECT_EQ(p.line.status, sim::cli::kBadArgs);
    // The whole text is compared, so a second line, a usage text after the message or a doubled
    // prefix would fail here.
    EXPECT_EQ(p.err, std::string("handset: ") + c.said + "\n");
    EXPECT_EQ(p.out, "");
  }
}

TEST(CliOptions, GoodValuesReachTheRunOptions) {
  Parsed p = parse({"run", "quillet", "--class", "0x5005", "--screen", "240x320", "--timeout",
                    "2.5", "--connect-to", "[::1]:80:127.0.0.1:8080", "--deny-class", "7",
                    "--heap-report", "--script", "-"});
  ASSERT_EQ(p.line.command, sim::cli::Command::kRun) << p.err;
  const sim::cli::RunOptions& o = p.line.run;
  EXPECT_EQ(o.app, "quillet");
  EXPECT_EQ(o.cls, 0x5005u);
  EXPECT_EQ(o.config.screenWidth, 240);
  EXPECT_EQ(o.config.screenHeight, 320);
  EXPECT_TRUE(o.screenGiven);
  // An exact comparison is sound, because 2.5 has an exact binary form; a value such as 0.1 would
  // depend on how it was converted.
  EXPECT_EQ(o.timeout, 2.5);
  // The option keeps the text as given, brackets included; it is checked while parsing but not
  // stored as separate fields.
  EXPECT_EQ(o.config.connectTo, std::vector<std::string>{"[::1]:80:127.0.0.1:8080"});
  EXPECT_EQ(o.config.denied.count(7), 1u);
  EXPECT_TRUE(o.heapReport);
  EXPECT_EQ(o.script, "-");
}

TEST(CliOptions, HelpGoesToStandardOutputButWithNothingToDoToErrors) {
  Parsed help = parse({"--help"});
  EXPECT_EQ(help.line.status, sim::cli::kOk);
  // Help that was asked for is a success and holds the footer, whereas an empty command line is a
  // bad argument and leaves standard output empty for whatever reads it.
  EXPECT_NE(help.out.find(sim::cli::runHelpFooter()), std::string::npos);
  Parsed nothing = parse({});
  EXPECT_EQ(nothing.line.status, sim::cli::kBadArgs);
  EXPECT_EQ(nothing.out, "");
  // A short usage and the way to the help, not the whole help.
  EXPECT_EQ(nothing.err, sim::cli::shortUsage());
  EXPECT_LE(std::count(nothing.err.begin(), nothing.err.end(), '\n'), 6);
  EXPECT_NE(nothing.err.find("handset --help"), std::string::npos);
  EXPECT_EQ(nothing.err.find("scenario scripts, one command a line"), std::string::npos);
}

TEST(CliOptions, ConnectToIsFourFieldsWithDecimalPorts) {
  struct Case {
    const char* value;
    const char* why;  // "" when good
  };
  // Colons inside brackets do not separate fields, so '[::1]:80:[fe80::1]:65535' has four. An
  // empty field still counts: 'a:1::2' has four with the third empty, so ADDR is blamed and not
  // the number of fields, and 'a:1:b:' ends in an empty port. Ports are decimal only, so 0x10 is
  // refused although --class takes hex.
  const Case cases[] = {
      {"www.example.com:80:127.0.0.1:8080", ""},
      {"[::1]:80:[fe80::1]:65535", ""},
      {"a:1:b", "expected four fields HOST:PORT:ADDR:PORT, got 3"},
      {"a:1:b:2:c", "expected four fields HOST:PORT:ADDR:PORT, got 5"},
      {":1:b:2", "HOST is empty"},
      {"a:1::2", "ADDR is empty"},
      {"a:0:b:2", "port '0' is not a number from 1 to 65535"},
      {"a:65536:b:2", "port '65536' is not a number from 1 to 65535"},
      {"a:0x10:b:2", "port '0x10' is not a number from 1 to 65535"},
      {"a:80:b:0X10", "port '0X10' is not a number from 1 to 65535"},
      {"a:1:b:", "port '' is not a number from 1 to 65535"},
      {"[::1:1:b:2", "unclosed '[' in an address"},
      {"[::1]x:1:b:2", "':' expected after ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string why;
    // The result and the message must agree: a row with an empty reason expects true and an
    // untouched message, any other row expects false and exactly that reason.
    EXPECT_EQ(sim::cli::checkConnectTo(c.value, &why), *c.why == '\0');
    EXPECT_EQ(why, c.why);
  }
}

TEST(CliOptions, TheParsersMessagesAreRewrittenOnlyWhereTheyMatch) {
  struct Case {
    const char* message;
    const char* said;
  };
  // A message is rewritten only when it fits a shape from its first character to its last. The
  // flag shape takes the name with or without dashes and adds them where they lack, but the
  // missing-value shape needs them, so 'class: 1 required ID missing' stays. An empty value name,
  // a count other than 1 or a word after 'missing' also leaves the text alone.
  const Case cases[] = {
      {"--class: 1 required ID missing", "--class: needs a value (ID)"},
      {"--connect-to: 1 required HOST:PORT:ADDR:PORT missing",
       "--connect-to: needs a value (HOST:PORT:ADDR:PORT)"},
      {"headless was given a disallowed flag override", "--headless: takes no value"},
      {"--heap-report was given a disallowed flag override", "--heap-report: takes no value"},
      // Not the shapes above: kept as the parser said them.
      {"--Class: 1 required ID missing", "--Class: 1 required ID missing"},
      {"class: 1 required ID missing", "class: 1 required ID missing"},
      {"--: 1 required ID missing", "--: 1 required ID missing"},
      {"--class: 1 required  missing", "--class: 1 required  missing"},
      {"--class: 1 required ID missing now", "--class: 1 required ID missing now"},
      {"--class: 2 required ID missing", "--class: 2 required ID missing"},
      {"The following argument was not expected: x", "The following argument was not expected: x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim::cli::rewriteParseError(c.message), c.said) << c.message;
}

TEST(CliStatus, BadArgumentsOverFailureOverLeaksOverSuccess) {
  using namespace sim::cli;
  // Listed from mildest to gravest, so that an index is a rank. The numbers themselves would not
  // do: leaks exit with 3 and bad arguments with 2, yet bad arguments must win.
  const int order[] = {kOk, kLeaks, kFailed, kBadArgs};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // With i = 1 and j = 3 this is order[3], kBadArgs. The loops run over both orders of each
      // pair and over equal pairs, so worse() must not depend on which status comes first.
      const int want = order[std::max(i, j)];
      EXPECT_EQ(worse(order[i], order[j]), want) << order[i] << " and " << order[j];
    }
}

}  // namespace

namespace {

// A recording's replay line keeps what changes the run and drops what only
// reports or shows it, each word as a shell reads it back.
TEST(CliOptions, TheReplayLineKeepsEveryOptionThatChangesTheRun) {
  struct Case {
    std::vector<std::string> args;
    const char* replay;
  };
  // The recorded file comes back as --script, so the line plays what was recorded. Class
  // identifiers are written anew in hex: 28673 becomes 0x7001 and 0x01001 loses its leading zero.
  // A word is quoted only when the shell needs it, as for the space in 'my session.scenario'. The
  // apostrophe in it's.so closes the quotes, stands escaped, and opens them again. A repeated
  // --connect-to is kept each time, in its order.
  const Case cases[] = {
      {{"run", "quillet", "--record", "s.scenario"}, "handset run quillet --script s.scenario"},
      {{"run", "pellmoor", "--record", "s.scenario", "--connect-to",
        "www.example.com:80:127.0.0.1:8080", "--console", "--scale", "3", "--trace", "t.jsonl",
        "--heap-report", "--timeout", "5", "--screenshot", "x.png"},
       "handset run pellmoor --connect-to www.example.com:80:127.0.0.1:8080 --script s.scenario"},
      {{"run",          "mod.so",
        "--record",     "my session.scenario",
        "--class",      "28673",
        "--screen",     "240x320",
        "--font-size",  "16",
        "--fail-alloc", "9",
        "--heap-limit", "4096",
        "--deny-class", "0x01001",
        "--connect-to", "a:80:127.0.0.1:81",
        "--connect-to", "b:80:127.0.0.1:82",
        "--net-rate",   "1000",
        "--watchdog",   "0"},
       "handset run mod.so --class 0x7001 --screen 240x320 --font-size 16 --fail-alloc 9 "
       "--heap-limit 4096 --deny-class 0x1001 --connect-to a:80:127.0.0.1:81 --connect-to "
       "b:80:127.0.0.1:82 --net-rate 1000 --watchdog 0 --script 'my session.scenario'"},
      {{"run", "it's.so", "--record", "r"}, "handset run 'it'\\''s.so' --script r"},
      {{"run", "pellmoor", "--record", "r", "--device", "small", "--net-latency", "200",
        "--net-offline", "--net-fail-next", "-3"},
       "handset run pellmoor --device small --net-latency 200 --net-offline --net-fail-next -3 "
       "--script r"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    // Fatal, since the options of a line that was refused would give a replay line that means
    // nothing.
    ASSERT_EQ(p.line.command, sim::cli::Command::kRun) << p.err;
    EXPECT_EQ(sim::cli::replayCommand(p.line.run), c.replay);
  }
}

}  // namespace
