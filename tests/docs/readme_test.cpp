// The README and the pages of docs/ stay true: the option table names exactly
// the options of handset --help, the scenario commands read as --help's, the
// example scenarios run and hold, the example command lines use only what
// --help offers and no machine's own paths, and every link leads somewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

struct Page {
  std::string path;
  std::vector<std::string> lines;
};

// README.md, then every page of docs/ in name order.
const std::vector<Page>& pages() {
  static const std::vector<Page> all = [] {
    std::vector<Page> found{{e2e::requiredEnv("README"), {}}};
    std::vector<std::string> docs;
    for (const fs::directory_entry& e : fs::directory_iterator(e2e::requiredEnv("DOCS")))
      if (e.is_regular_file() && e.path().extension() == ".md") docs.push_back(e.path().string());
    std::sort(docs.begin(), docs.end());
    for (const std::string& d : docs) found.push_back({d, {}});
    for (Page& p : found) p.lines = e2e::lines(e2e::readFile(p.path));
    return found;
  }();
  return all;
}

// The fenced block after the heading line, without its fences, from whichever
// page holds that heading (exactly one may).
std::vector<std::string> blockAfter(const std::string& heading) {
  std::vector<std::string> block;
  int holders = 0;
  for (const Page& page : pages()) {
    bool seen = false, inside = false, done = false;
    for (const std::string& line : page.lines) {
      if (done) break;
      if (!seen) {
        seen = line == heading;
        continue;
      }
      if (line.rfind("```", 0) == 0) {
        if (inside) done = true;
        inside = true;
        continue;
      }
      if (inside) block.push_back(line);
    }
    if (seen) ++holders;
  }
  EXPECT_EQ(holders, 1) << "pages with the heading " << heading;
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

// The options --help lists, by subcommand ("" for the program's own): the
// option lines CLI11 writes ("  -h,--help", "    --class ID") under each
// subcommand's name, up to the text after the options.
std::map<std::string, std::set<std::string>> helpOptions() {
  std::map<std::string, std::set<std::string>> options;
  static const std::regex optionLine(R"(^ +(-h,)?(--[a-z][a-z-]*))");
  static const std::regex subcommandLine(R"(^([a-z]+)$)");
  std::string subcommand;
  bool inSubcommands = false;
  for (const std::string& line : e2e::lines(helpText())) {
    if (line.rfind("APP is ", 0) == 0 || line.rfind("scenario scripts,", 0) == 0) break;
    if (line == "Subcommands:") inSubcommands = true;
    std::smatch m;
    if (inSubcommands && std::regex_match(line, m, subcommandLine)) {
      subcommand = m[1];
      options[subcommand];
    } else if (std::regex_search(line, m, optionLine)) {
      options[subcommand].insert(m[2]);
    }
  }
  return options;
}

TEST(Readme, TheOptionTableNamesExactlyTheOptionsOfHelp) {
  // The table: the first column of each line (up to two spaces).
  std::set<std::string> documented;
  for (const std::string& line : blockAfter("## Options of `handset`")) {
    const std::set<std::string> here = optionsIn(line.substr(0, line.find("  ")));
    documented.insert(here.begin(), here.end());
  }
  std::set<std::string> help;
  for (const auto& [subcommand, options] : helpOptions())
    help.insert(options.begin(), options.end());
  EXPECT_GT(help.size(), 15u);
  std::string onlyDocumented, onlyHelp;
  for (const std::string& o : documented)
    if (help.count(o) == 0) onlyDocumented += " " + o;
  for (const std::string& o : help)
    if (documented.count(o) == 0) onlyHelp += " " + o;
  EXPECT_EQ(onlyDocumented, "") << "in the option table, not in --help";
  EXPECT_EQ(onlyHelp, "") << "in --help, not in the option table";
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
  int examples = 0;
  for (const Page& page : pages()) {
    const std::vector<std::string>& all = page.lines;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].rfind("```scenario ", 0) != 0) continue;
      const std::string app = all[i].substr(12);
      std::string script;
      for (++i; i < all.size() && all[i] != "```"; ++i) script += all[i] + "\n";
      SCOPED_TRACE(page.path + ", " + app + ":\n" + script);
      e2e::RunResult r = e2e::runHandset(
          {"run", app, "--heap-report", "--timeout", "60", "--script", "-"}, script);
      e2e::expectCleanExit(r);
      ++examples;
    }
  }
  EXPECT_GE(examples, 2);
}

// The words of a shell command line up to its comment; a quoted word whole.
std::vector<std::string> shellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool any = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      any = true;
    } else if (c == '#' && !any) {
      break;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Every command line of the examples that starts the handset program by its
// path (build/release/sim/handset, PREFIX/bin/handset) names a subcommand
// --help lists and only options that subcommand takes; no example names a
// path that is only this machine's.
TEST(Readme, ItsExampleCommandsUseOnlyWhatHelpOffers) {
  const std::map<std::string, std::set<std::string>> options = helpOptions();
  ASSERT_TRUE(options.count("run") != 0) << "no run subcommand in --help";
  static const std::regex machinePath(R"((^|[\s=:'"])/(work|home|root|builds?)/)");
  int commands = 0;
  for (const Page& page : pages()) {
    bool inside = false, shell = false;
    for (size_t n = 0; n < page.lines.size(); ++n) {
      const std::string& line = page.lines[n];
      const std::string where = page.path + ":" + std::to_string(n + 1);
      if (line.rfind("```", 0) == 0) {
        // Plain fences and ```sh hold command lines; cmake and scenarios do not.
        shell = !inside && (line == "```" || line == "```sh");
        inside = !inside;
        continue;
      }
      if (!inside) continue;
      EXPECT_FALSE(std::regex_search(line, machinePath)) << where << ": " << line;
      if (!shell) continue;
      const std::vector<std::string> words = shellWords(line);
      for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() < 8 || w.compare(w.size() - 8, 8, "/handset") != 0) continue;
        ++commands;
        SCOPED_TRACE(where + ": " + line);
        ASSERT_LT(i + 1, words.size()) << "no subcommand";
        const std::string& sub = words[i + 1];
        if (sub.rfind("--", 0) == 0) {
          EXPECT_EQ(options.at("").count(sub), 1u) << sub;
          break;
        }
        ASSERT_EQ(options.count(sub), 1u) << "not a subcommand of --help: " << sub;
        for (size_t k = i + 2; k < words.size() && words[k] != "|" && words[k] != "&"; ++k) {
          const std::string& w = words[k];
          if (w.rfind("--", 0) != 0) continue;
          EXPECT_TRUE(options.at(sub).count(w) != 0 || options.at("").count(w) != 0)
              << w << " is no option of handset " << sub;
        }
        break;
      }
    }
  }
  EXPECT_GE(commands, 10) << "command lines found";
}

// GitHub's anchor for a heading: lower case, spaces as dashes, other marks gone.
std::string anchorOf(const std::string& heading) {
  std::string out;
  for (char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80)
      out += static_cast<char>(std::tolower(u));
    else if (c == ' ')
      out += '-';
  }
  return out;
}

// Every relative link and image of every page names a file that is there, and
// an anchor a heading of that page.
TEST(Readme, ItsLinksLeadToFilesAndHeadingsThatAreThere) {
  static const std::regex link(R"(\]\(([^)\s]*)\))");
  int links = 0;
  for (const Page& page : pages()) {
    const fs::path folder = fs::path(page.path).parent_path();
    for (const std::string& line : page.lines) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), link);
           it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1];
        if (target.find("://") != std::string::npos) continue;
        ++links;
        SCOPED_TRACE(page.path + ": " + target);
        const size_t hash = target.find('#');
        const fs::path file = target.substr(0, hash);
        const fs::path full = file.empty() ? fs::path(page.path) : folder / file;
        ASSERT_TRUE(fs::exists(full)) << full;
        if (hash == std::string::npos) continue;
        std::set<std::string> anchors;
        for (const std::string& l : e2e::lines(e2e::readFile(full.string())))
          if (l.rfind("#", 0) == 0) anchors.insert(anchorOf(l.substr(l.find(' ') + 1)));
        EXPECT_EQ(anchors.count(target.substr(hash + 1)), 1u) << "no such heading";
      }
    }
  }
  EXPECT_GE(links, 10);
}

}  // namespace
