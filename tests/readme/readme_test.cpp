// The README stays true: its option table names exactly the options of
// handset --help, its scenario commands read as --help's, and its example
// scenarios run and hold.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::vector<std::string> readmeLines() {
  return e2e::lines(e2e::readFile(e2e::requiredEnv("README")));
}

// The fenced block after the heading line, without its fences.
std::vector<std::string> blockAfter(const std::string& heading,
                                    const std::vector<std::string>& all = readmeLines()) {
  std::vector<std::string> block;
  bool seen = false, inside = false;
  for (const std::string& line : all) {
    if (!seen) {
      seen = line == heading;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      if (inside) return block;
      inside = true;
      continue;
    }
    if (inside) block.push_back(line);
  }
  ADD_FAILURE() << "no block after " << heading;
  return block;
}

std::set<std::string> optionsIn(const std::string& text) {
  static const std::regex option(R"((^|[ ,])(--[a-z][a-z-]*))");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[2]);
  return found;
}

std::string helpText() {
  e2e::RunResult r = e2e::runHandset({"--help"});
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  return r.out;
}

TEST(Readme, TheOptionTableNamesExactlyTheOptionsOfHelp) {
  // README: the first column of each line (up to two spaces).
  std::set<std::string> readme;
  for (const std::string& line : blockAfter("## Options of `handset`")) {
    const std::set<std::string> here = optionsIn(line.substr(0, line.find("  ")));
    readme.insert(here.begin(), here.end());
  }
  // Options documented where their subject is (docs/debugging.md).
  for (const std::string& line :
       blockAfter("## Options of `handset` for this",
                  e2e::lines(e2e::readFile(e2e::requiredEnv("DOCS_DEBUGGING"))))) {
    const std::set<std::string> here = optionsIn(line.substr(0, line.find("  ")));
    readme.insert(here.begin(), here.end());
  }
  // --help: the option lines CLI11 writes ("  -h,--help", "    --class ID").
  std::set<std::string> help;
  static const std::regex optionLine(R"(^ +(-h,)?(--[a-z][a-z-]*))");
  for (const std::string& line : e2e::lines(helpText())) {
    std::smatch m;
    if (std::regex_search(line, m, optionLine)) help.insert(m[2]);
  }
  EXPECT_GT(help.size(), 15u);
  std::string onlyReadme, onlyHelp;
  for (const std::string& o : readme)
    if (help.count(o) == 0) onlyReadme += " " + o;
  for (const std::string& o : help)
    if (readme.count(o) == 0) onlyHelp += " " + o;
  EXPECT_EQ(onlyReadme, "") << "in the README's table, not in --help";
  EXPECT_EQ(onlyHelp, "") << "in --help, not in the README's table";
}

TEST(Readme, TheScenarioCommandsReadAsInHelp) {
  std::vector<std::string> help;
  bool inside = false;
  for (const std::string& line : e2e::lines(helpText())) {
    if (line.rfind("scenario scripts,", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("  ", 0) != 0) break;
    help.push_back(line.substr(2));
  }
  EXPECT_EQ(blockAfter("A scenario is one command a line; `#` outside quotes starts a comment:"),
            help);
}

// Each block fenced as ```scenario APP runs headless with that app and holds.
TEST(Readme, ItsExampleScenariosRunAndHold) {
  std::vector<std::string> all = readmeLines();
  int examples = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind("```scenario ", 0) != 0) continue;
    const std::string app = all[i].substr(12);
    std::string script;
    for (++i; i < all.size() && all[i] != "```"; ++i) script += all[i] + "\n";
    SCOPED_TRACE(app + ":\n" + script);
    e2e::RunResult r =
        e2e::runHandset({"run", app, "--heap-report", "--timeout", "60", "--script", "-"}, script);
    e2e::expectCleanExit(r);
    ++examples;
  }
  EXPECT_GE(examples, 1);
}

}  // namespace
