// Device files: every key read, each bad line named by file and line, and the
// search through the folders app files are found in.
#include "app/devices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "aee_types.h"
#include "e2e_support.h"

namespace {

// Parses a text that varies the form of its lines: spaces around keys and values, none around "=",
// a comment, and a final line ending in CR LF. Further parses into the same DeviceInfo then cover
// the byte order mark and the defaults.
TEST(DeviceFile, EveryKeyIsRead) {
  e2e::TempDir dir;
  // The parser checks that the font file can be read, not that it is a font, so any content will
  // do.
  e2e::writeFile(dir.file("f.ttf"), "not really a font, but readable");
  sim::DeviceInfo d;
  std::string error;
  // The text is passed in, so the device file itself is never written. Its path supplies the name,
  // the folder for a relative font and the start of error messages.
  ASSERT_TRUE(sim::parseDeviceFile(dir.file("tiny.device"),
                                   "# a comment\n"
                                   "  title = A tiny one  \n"
                                   "screen=96x64\n"
                                   "font = f.ttf\n"
                                   "font-size = 9\n"
                                   "soft1 = Yes\n"
                                   "soft2 = No way\n"
                                   "keypad = soft1 up soft2 / 1 2 3 / star 0 pound\r\n",
                                   &d, &error))
      << error;
  EXPECT_EQ(d.name, "tiny");
  EXPECT_EQ(d.file, dir.file("tiny.device"));
  EXPECT_EQ(d.title, "A tiny one");
  EXPECT_EQ(d.screenWidth, 96);
  EXPECT_EQ(d.screenHeight, 64);
  EXPECT_EQ(d.fontFile, dir.file("f.ttf"));  // relative: the device file's folder
  EXPECT_EQ(d.fontSize, 9);
  EXPECT_EQ(d.soft1, "Yes");
  EXPECT_EQ(d.soft2, "No way");
  EXPECT_EQ(d.keypad, (std::vector<std::vector<uint16_t>>{{AVK_SOFT1, AVK_UP, AVK_SOFT2},
                                                          {AVK_0 + 1, AVK_0 + 2, AVK_0 + 3},
                                                          {AVK_STAR, AVK_0, AVK_POUND}}));
  // Turning the parsed rows back into text gives the line that was read, separators included.
  EXPECT_EQ(sim::keypadText(d.keypad), "soft1 up soft2 / 1 2 3 / star 0 pound");

  // A byte order mark before the first key, as some editors write one.
  ASSERT_TRUE(sim::parseDeviceFile("b.device", "\xEF\xBB\xBFscreen = 10x20\n", &d, &error))
      << error;
  EXPECT_EQ(d.screenWidth, 10);

  // Only the screen is needed: the rest is the simulator's default.
  ASSERT_TRUE(sim::parseDeviceFile("m.device", "screen = 10x20\n", &d, &error)) << error;
  // The first parse left a font, a size of 9 and a keypad in this same object. Finding the
  // defaults shows that a parse does not keep values from an earlier one.
  EXPECT_EQ(d.fontFile, "");
  EXPECT_EQ(d.fontSize, 12);
  EXPECT_TRUE(d.keypad.empty());
  EXPECT_EQ(d.soft1, "");
}

TEST(DeviceFile, ABadLineIsNamedByFileAndLine) {
  // A text, the line its error must name and the start of the message. When the screen is missing,
  // the error names the last line: 2 for "title = x\n\n", and 1 for an empty text.
  struct Case {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"screen = 1x1\nwidth = 3\n", 2,
       "unknown key 'width' (screen, title, font, font-size, soft1, soft2, keypad)"},
      {"# c\nscreen 1x1\n", 2, "'screen 1x1' is not key = value"},
      {"screen = 1x1\nscreen = 2x2\n", 2, "screen given again (first on line 1)"},
      {"screen = 100\n", 1, "screen '100' is not WxH with sizes from 1 to 4096"},
      {"screen = 5000x10\n", 1, "screen '5000x10' is not WxH"},
      {"screen = 1x1\nfont-size = 0\n", 2, "font-size '0' is not a number of pixels from 1 to 256"},
      {"screen = 1x1\nfont-size = -3\n", 2, "font-size '-3' is not a number"},
      {"screen = 1x1\nfont = missing.ttf\n", 2, "font: cannot read '"},
      {"screen = 1x1\nfont =\n", 2, "font is empty"},
      {"screen = 1x1\nsoft1 =\n", 2, "soft1 is empty"},
      {"screen = 1x1\ntitle =\n", 2, "title is empty"},
      {"screen = 1x1\ntitle = a\x1b[2J\n", 2, "title 'a\\x1b[2J' is not UTF-8 text"},
      {"\xEF\xBB\xBFtitle = x\n", 1, "no screen line"},  // the mark is no part of a key
      {"screen = 1x1\nkeypad = 1 2 / sel\n", 2,
       "keypad: 'sel' is not a key (select up down left right clr 0-9 star pound soft1 soft2)"},
      {"screen = 1x1\nkeypad = 1 2 / 2\n", 2, "keypad: '2' is on the keypad twice"},
      {"screen = 1x1\nkeypad = 1 // 2\n", 2, "keypad: row 2 is empty"},
      {"screen = 1x1\nkeypad = 1 2 /\n", 2, "keypad: the last row is empty"},
      {"screen = 1x1\nkeypad =\n", 2, "keypad is empty"},
      {"title = x\n\n", 2, "no screen line (screen = WxH is required)"},
      {"", 1, "no screen line"},
  };
  e2e::TempDir dir;
  // Never written, but its folder matters: the relative missing.ttf is looked for there and cannot
  // be found.
  const std::string path = dir.file("bad.device");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::DeviceInfo d;
    std::string error;
    EXPECT_FALSE(sim::parseDeviceFile(path, c.text, &d, &error));
    // Finding the text at position 0 makes this a prefix check. An expected message can therefore
    // stop early, as the font one does before the path.
    EXPECT_EQ(error.rfind(path + ":" + std::to_string(c.line) + ": " + c.says, 0), 0u) << error;
  }
}

// Found as app files are: HANDSET_APP_PATH's folders first, the first folder
// with a name wins, a bad file is an error of its own and hides nothing else.
TEST(DeviceSearch, TheFirstFolderWinsAndABadFileIsReported) {
  e2e::TempDir dir;
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  // The same name stands in both folders with different screens, so a width of 10 shows that the
  // entry from the first folder was used.
  e2e::writeFile(dir.file("a/one.device"), "screen = 10x20\n");
  e2e::writeFile(dir.file("b/one.device"), "screen = 30x40\n");
  e2e::writeFile(dir.file("b/two.device"), "screen = 50x60\ntitle = Two\n");
  e2e::writeFile(dir.file("b/broken.device"), "screen = 50\n");
  e2e::writeFile(dir.file("b/other.app"), "class = 0x7001\n");
  const char* old = ::getenv("HANDSET_APP_PATH");
  // Copies the value, because setenv may invalidate the pointer that getenv returned. After this,
  // old serves just to tell whether the variable was set.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("HANDSET_APP_PATH", (dir.file("a") + ":" + dir.file("b")).c_str(), 1);

  sim::DeviceSearch found = sim::findDevices();
  std::vector<std::string> names;
  // The search may also turn up devices outside the two folders, so the names are limited to files
  // under the temporary one.
  for (const sim::DeviceInfo& d : found.devices)
    if (d.file.rfind(dir.path(), 0) == 0) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(found.errors.size(), 1u);
  EXPECT_EQ(found.errors[0].rfind(dir.file("b/broken.device") + ":1: ", 0), 0u) << found.errors[0];

  sim::DeviceInfo d;
  std::string error;
  ASSERT_TRUE(sim::findDevice("one", &d, &error)) << error;
  EXPECT_EQ(d.screenWidth, 10);
  // Asking for the broken device by name gives its parse error, not a claim that the device is
  // unknown.
  EXPECT_FALSE(sim::findDevice("broken", &d, &error));
  EXPECT_EQ(error.rfind(dir.file("b/broken.device") + ":1: screen '50'", 0), 0u) << error;
  EXPECT_FALSE(sim::findDevice("absent", &d, &error));
  EXPECT_NE(error.find("unknown device 'absent': no absent.device in " + dir.file("a") + ", " +
                       dir.file("b")),
            std::string::npos)
      << error;
  // Joined to folder a, "../a/one" would lead to a/one.device, which exists, so the name itself
  // must be refused rather than looked up.
  for (const char* name : {"../a/one", "", ".."}) {
    EXPECT_FALSE(sim::findDevice(name, &d, &error)) << name;
    EXPECT_NE(error.find("is not a device name"), std::string::npos) << error;
  }

  if (old != nullptr)
    ::setenv("HANDSET_APP_PATH", saved.c_str(), 1);
  else
    ::unsetenv("HANDSET_APP_PATH");
}

}  // namespace
