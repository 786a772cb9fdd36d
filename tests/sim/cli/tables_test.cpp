// The tables the command line shares with the scenarios: one row per scenario
// command, driving the parser and the help; one row per key, read by name and
// by code.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "aee_types.h"
#include "core/names.h"
#include "script/parse.h"

namespace {

using Kind = sim::ScriptCommand::Kind;

// Holds the scenario command table, the parser, the help and the key table to one another, so that
// a row added or changed in one place cannot drift from the rest. The tests walk the real tables
// row by row and pass sample lines to parseScript(), which fills a Script or an error text. Fixed
// lists of lines then pin the parsed values and the exact messages. The key test closes the circle
// from name to code and back.
TEST(ScenarioCommands, EveryKindHasOneRowAndEveryRowParses) {
  // insert() says false for a kind already present, so a second row for the same kind fails at
  // that row.
  std::set<Kind> kinds;
  for (const sim::ScenarioCommand& row : sim::scenarioCommands()) {
    EXPECT_TRUE(kinds.insert(row.kind).second) << row.name;
    EXPECT_EQ(sim::scenarioCommand(row.kind).name, row.name);
    // Each row with a sample of its arguments: a line of one command.
    std::string args = row.args;
    // The argument column is written for people, so each placeholder is replaced by a value that
    // parses. One not listed here, such as TEXT, is passed on as it stands and serves as its own
    // sample. A new placeholder that is not valid input needs a line here.
    if (args == "NAME|CODE") args = "select";
    if (args == "CODE [W [DW]]") args = "0x7000 1 2";
    if (args == "MS") args = "5";
    if (args == "BYTES") args = "1000";
    // A bare CODE is the one of net fail-next, which takes negative codes; the event command has
    // the longer form above.
    if (args == "CODE") args = "-2";
    if (args == "FILE.png [TOLERANCE]") args = "a.png 3";
    // Arguments that are all optional are left out, so this also shows that the command parses
    // without them.
    if (args.rfind("[", 0) == 0) args = "";
    const std::string line = std::string(row.name) + " " + args;
    sim::Script script;
    std::string error;
    ASSERT_TRUE(sim::parseScript("t", line, &script, &error)) << line << ": " << error;
    ASSERT_EQ(script.commands.size(), 1u);
    EXPECT_EQ(script.commands[0].kind, row.kind) << line;
  }
  // Together with the check for duplicates, the count proves that no kind lacks a row. It relies
  // on kStep being the last kind and on the kinds counting up from 0; a kind added after kStep
  // must take its place here.
  EXPECT_EQ(kinds.size(), static_cast<size_t>(Kind::kStep) + 1);
}

TEST(ScenarioCommands, NetCommandsReadTheirValues) {
  struct Case {
    const char* line;
    Kind kind;
    int64_t value;
  };
  // One value field serves all these commands. Numbers may be hex, so 0x100 reads as 256, and
  // commands without an argument leave 0. For pause the sense is easily taken the wrong way round:
  // plain 'pause' gives 0 and 'pause off' gives 1. fail-next takes a short name, a full WEBCODE_
  // name, a negative code or an HTTP status, and the sign tells the last two apart.
  const Case cases[] = {
      {"net rate 0x100", Kind::kNetRate, 256},
      {"net rate 0", Kind::kNetRate, 0},
      {"net latency 250", Kind::kNetLatency, 250},
      {"net offline", Kind::kNetOffline, 0},
      {"net online  # back", Kind::kNetOnline, 0},
      {"net fail-next REFUSED", Kind::kNetFailNext, -2},
      {"net fail-next WEBCODE_TIMEOUT", Kind::kNetFailNext, -3},
      {"net fail-next -6", Kind::kNetFailNext, -6},
      {"net fail-next 503", Kind::kNetFailNext, 503},
      {"print heap", Kind::kPrintHeap, 0},
      {"pause", Kind::kPause, 0},
      {"pause off", Kind::kPause, 1},
      {"step", Kind::kStep, 0},
  };
  for (const Case& c : cases) {
    sim::Script script;
    std::string error;
    ASSERT_TRUE(sim::parseScript("t", c.line, &script, &error)) << c.line << ": " << error;
    ASSERT_EQ(script.commands.size(), 1u) << c.line;
    EXPECT_EQ(script.commands[0].kind, c.kind) << c.line;
    EXPECT_EQ(script.commands[0].value, c.value) << c.line;
  }
}

TEST(ScenarioCommands, TheHelpListsEachRowInItsColumns) {
  const std::string help = sim::scenarioHelp();
  // The first line is compared whole, which pins the padding between the columns as well as the
  // words.
  EXPECT_EQ(help.substr(0, help.find('\n')),
            "  key NAME|CODE          select up down left right clr 0-9 star pound soft1 soft2, "
            "or a code");
  EXPECT_NE(help.find("\n  suspend | resume       EVT_APP_SUSPEND / EVT_APP_RESUME\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n  expect not drawn TEXT\n"), std::string::npos);
  EXPECT_NE(
      help.find("\n  expect frame FILE.png [TOLERANCE]  the last frame against a PNG, at most "
                "TOLERANCE\n                         pixels differing"),
      std::string::npos);
  // Each row in its own line, or after the " | " of the row it shares one with.
  for (const sim::ScenarioCommand& row : sim::scenarioCommands()) {
    // A row without help text shares the line of the row before it, as resume follows suspend, so
    // it is looked for after the bar and not at the start of a line.
    const std::string lead = row.help != nullptr ? "\n  " : " | ";
    // The added newline lets the first row match the same pattern as the others, since no line
    // break comes before it in the help.
    EXPECT_NE(("\n" + help).find(lead + row.name), std::string::npos) << row.name;
  }
}

TEST(ScenarioCommands, ABadLineSaysWhatAndWhere) {
  struct Case {
    const char* line;
    const char* error;
  };
  // Suggestions are for near misses: 'selct' lacks one letter and is led to 'select', while 'sel'
  // lacks three and gets the list of keys. In 'wait drawn Key 2000000' the last word is taken as
  // the seconds and not as text, which is why the message tells how to quote it. The values just
  // outside a range, such as -7, 99 and 600001, fix where it ends.
  const Case cases[] = {
      {"frob", "unknown command 'frob'"},
      {"kye select", "unknown command 'kye' (did you mean 'key'?)"},
      {"sleeep 10", "unknown command 'sleeep' (did you mean 'sleep'?)"},
      {"expcet drawn x", "unknown command 'expcet' (did you mean 'expect'?)"},
      {"wait", "wait: missing 'idle' or 'drawn'"},
      {"wait long", "wait: unknown 'long' (wait idle [SECONDS], wait drawn TEXT [SECONDS])"},
      {"wait idle soon", "wait idle: 'soon' is not a number of seconds"},
      {"wait drawn Key 2000000",
       "wait drawn: '2000000' seconds is out of range (at most 1000000); "
       "quote TEXT to wait for text that ends in a number"},
      {"expect", "expect: expected 'drawn TEXT', 'not drawn TEXT' or 'frame FILE.png [TOLERANCE]'"},
      {"expect not x",
       "expect: expected 'drawn TEXT', 'not drawn TEXT' or 'frame FILE.png [TOLERANCE]'"},
      {"expect not drawn", "expect not drawn: missing TEXT"},
      {"expect frame a.png lots",
       "expect frame: 'lots' is not a TOLERANCE (how many pixels may "
       "differ, a number from 0)"},
      {"print", "print: expected 'print frame' or 'print heap'"},
      {"print frame now", "print: expected 'print frame' or 'print heap'"},
      {"print heap now", "print: expected 'print frame' or 'print heap'"},
      {"net", "net: missing 'rate', 'latency', 'offline', 'online' or 'fail-next'"},
      {"net slow",
       "net: unknown 'slow' (net rate BYTES, net latency MS, net offline, net online, "
       "net fail-next CODE)"},
      {"net rate", "net rate: missing BYTES"},
      {"net rate fast",
       "net rate: 'fast' is not a number of bytes per second from 0 to "
       "4294967295"},
      {"net latency 600001",
       "net latency: '600001' is not a number of milliseconds from 0 to "
       "600000"},
      {"net offline now", "net offline: unexpected 'now'"},
      {"pause on", "pause: unexpected 'on' (pause, or pause off)"},
      {"step 2", "step: unexpected '2'"},
      {"net fail-next", "net fail-next: missing CODE"},
      {"net fail-next -7",
       "net fail-next: '-7' is not a WEBCODE_ name, a code from -6 to -1 or "
       "an HTTP status from 100 to 599"},
      {"net fail-next 99",
       "net fail-next: '99' is not a WEBCODE_ name, a code from -6 to -1 or "
       "an HTTP status from 100 to 599"},
      {"suspend now", "suspend: unexpected 'now'"},
      {"key", "key: missing NAME or CODE"},
      {"key sel",
       "key: unknown key 'sel' (select up down left right clr 0-9 star pound soft1 "
       "soft2, or a code up to 0xFFFF)"},
      {"key selct", "key: unknown key 'selct' (did you mean 'select'?)"},
      {"key sof1", "key: unknown key 'sof1' (did you mean 'soft1'?)"},
      {"event 1", "event: code 1 is the stop event: use 'stop'"},
      {"type \"a\\q\"", "type: unknown escape \\q in quoted text (use \\\" \\\\ \\n)"},
      {"sleep -1", "sleep: '-1' is not a number of milliseconds"},
  };
  for (const Case& c : cases) {
    sim::Script script;
    std::string error;
    EXPECT_FALSE(
        sim::parseScript("s.scenario", std::string("echo first\n") + c.line, &script, &error))
        << c.line;
    EXPECT_EQ(error, std::string("s.scenario:2: ") + c.error);
  }
}

TEST(KeyTable, EachKeyReadsBackByNameAndByCode) {
  std::set<uint16_t> codes;
  for (const sim::KeyName& k : sim::kKeys) {
    // Codes must be unique, or the lookup by code below could give the name of another key.
    EXPECT_TRUE(codes.insert(k.code).second) << k.name;
    uint16_t code = 0;
    ASSERT_TRUE(sim::keyByName(k.name, &code)) << k.name;
    EXPECT_EQ(code, k.code);
    EXPECT_STREQ(sim::keyScenarioName(k.code), k.name);
    EXPECT_STREQ(sim::keyName(k.code), k.avkName);
  }
  uint16_t code = 0;
  // Scripts know only the short names. The AVK_ names come out of keyName() but are not read back
  // in.
  EXPECT_FALSE(sim::keyByName("AVK_SELECT", &code));
  EXPECT_FALSE(sim::keyByName("", &code));
  // An unknown code gives null and not an empty string, so a caller has to check before printing
  // the name.
  EXPECT_EQ(sim::keyScenarioName(0x1234), nullptr);
  EXPECT_EQ(sim::keyName(0x1234), nullptr);
  EXPECT_STREQ(sim::keyName(AVK_SELECT), "AVK_SELECT");
  // The digit keys have consecutive codes, so adding 7 to the code of 0 gives the key named 7.
  EXPECT_STREQ(sim::keyScenarioName(AVK_0 + 7), "7");
}

}  // namespace
