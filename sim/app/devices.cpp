// Device files and their search, in the folders and by the rules of app files.
#include "app/devices.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "app/appfiles.h"
#include "core/names.h"
#include "core/numbers.h"
#include "core/utf8.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// "1 2 3 / 4 5 6": every word a key's scenario name, each key once, no row empty.
bool parseKeypad(const std::string& value, std::vector<std::vector<uint16_t>>* keypad,
                 std::string* why) {
  // Shared by all rows, so a key repeated in a different row is refused too.
  std::set<uint16_t> seen;
  std::istringstream rows(value);
  std::string row;
  keypad->clear();
  while (std::getline(rows, row, '/')) {
    std::istringstream words(row);
    std::vector<uint16_t> keys;
    // Extraction skips white space, so spaces around '/' don't matter, and a blank row yields no
    // words.
    for (std::string word; words >> word;) {
      uint16_t code;
      if (!keyByName(word, &code)) {
        *why = "keypad: '" + word +
               "' is not a key (select up down left right clr 0-9 star pound soft1 soft2)";
        return false;
      }
      if (!seen.insert(code).second) {
        *why = "keypad: '" + word + "' is on the keypad twice";
        return false;
      }
      keys.push_back(code);
    }
    // Catches a gap such as "1 2 // 3", where the second piece holds no key; the keypad's size
    // plus one is that row's number.
    if (keys.empty()) {
      *why = "keypad: row " + std::to_string(keypad->size() + 1) +
             " is empty (rows of key names, '/' between rows)";
      return false;
    }
    keypad->push_back(std::move(keys));
  }
  // getline gives no last piece after a closing '/', so "1 2 /" leaves the loop with one good row
  // and is only caught here.
  if (!value.empty() && value.back() == '/') {
    *why = "keypad: the last row is empty (rows of key names, '/' between rows)";
    return false;
  }
  // Only an empty value gets this far without a row, because the loop then never runs.
  if (keypad->empty()) {
    *why = "keypad is empty";
    return false;
  }
  return true;
}

}  // namespace

bool parseDeviceFile(const std::string& path, const std::string& text, DeviceInfo* device,
                     std::string* error) {
  // Filled locally and moved out at the end, so *device is untouched when the file is bad.
  DeviceInfo out;
  out.file = path;
  out.name = fs::path(path).stem().string();
  auto take = [&](const std::string& key, const std::string& value) -> std::string {
    if (key == "screen") {
      if (!parseScreenSize(value, &out.screenWidth, &out.screenHeight))
        return "screen '" + value + "' is not WxH with sizes from 1 to 4096";
    } else if (key == "title") {
      if (value.empty()) return "title is empty";
      // A title that the printable form would change holds something that can't be shown, so
      // comparing the two is the whole test.
      if (printableUtf8(value) != value)
        return "title '" + printableUtf8(value) +
               "' is not UTF-8 text (a control character or a malformed byte)";
      out.title = value;
    } else if (key == "font") {
      if (value.empty()) return "font is empty (leave it out for the default font)";
      fs::path font(value);
      // A relative font path counts from the device file's folder, not from where the program was
      // started: "f.ttf" in /d/x.device means /d/f.ttf.
      if (font.is_relative()) font = fs::path(path).parent_path() / font;
      if (::access(font.c_str(), R_OK) != 0) return "font: cannot read '" + font.string() + "'";
      out.fontFile = font.string();
    } else if (key == "font-size") {
      uint64_t v;
      // Letting only digits through to parseNumber rules out signs and hex forms; zero needs its
      // own test.
      if (value.find_first_not_of("0123456789") != std::string::npos ||
          !parseNumber(value, 256, &v) || v == 0)
        return "font-size '" + value + "' is not a number of pixels from 1 to 256";
      out.fontSize = static_cast<int>(v);
    } else if (key == "soft1" || key == "soft2") {
      if (value.empty()) return key + " is empty (leave it out for no label)";
      (key == "soft1" ? out.soft1 : out.soft2) = value;
    } else {
      // Takes every key not tested above, which is just keypad given the list passed to
      // readSettingLines. A key added to that list needs its own branch first.
      std::string why;
      if (!parseKeypad(value, &out.keypad, &why)) return why;
    }
    // An empty string tells readSettingLines that the value was taken.
    return {};
  };
  int lines = 0;
  if (!readSettingLines(path, text,
                        {"screen", "title", "font", "font-size", "soft1", "soft2", "keypad"}, take,
                        error, &lines))
    return false;
  // A parsed size is at least 1, so 0 means the line never came. The message names the file's last
  // line, since no single line is at fault.
  if (out.screenWidth == 0) {
    *error = path + ":" + std::to_string(lines) + ": no screen line (screen = WxH is required)";
    return false;
  }
  *device = std::move(out);
  return true;
}

bool readDeviceFile(const std::string& path, DeviceInfo* device, std::string* error) {
  std::string text;
  // Parsing is skipped after a failed read, so *error keeps the read's message.
  return readSettingsFile(path, &text, error) && parseDeviceFile(path, text, device, error);
}

DeviceSearch findDevices() {
  DeviceSearch found;
  for (const std::string& file : folderFiles(".device")) {
    DeviceInfo device;
    std::string why;
    if (readDeviceFile(file, &device, &why))
      found.devices.push_back(std::move(device));
    else
      found.errors.push_back(why);
  }
  // The files come ordered only within each folder, so the devices from several folders are sorted
  // again by name.
  std::sort(found.devices.begin(), found.devices.end(),
            [](const DeviceInfo& a, const DeviceInfo& b) { return a.name < b.name; });
  return found;
}

bool findDevice(const std::string& name, DeviceInfo* device, std::string* error) {
  // The name becomes part of a file path, so anything that could point outside the searched
  // folders is refused before the search.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    *error = "--device: '" + name + "' is not a device name (see handset devices)";
    return false;
  }
  std::string looked;
  const std::string file = folderFile(name, ".device", &looked);
  // Once a file is found the answer rests on it: a bad one is reported, and later folders aren't
  // tried.
  if (!file.empty()) return readDeviceFile(file, device, error);
  *error = "--device: unknown device '" + name + "': no " + name + ".device in " +
           (looked.empty() ? std::string("any folder") : looked) + " (see handset devices)";
  return false;
}

std::string keypadText(const std::vector<std::vector<uint16_t>>& keypad) {
  std::string out;
  for (const std::vector<uint16_t>& row : keypad) {
    if (!out.empty()) out += " /";
    for (uint16_t key : row) {
      // Every key but the very first gets a space before it, also after a '/'. Rows {1, 2} and {3}
      // give "1 2 / 3", the form parseKeypad reads.
      if (!out.empty()) out += ' ';
      const char* name = keyScenarioName(key);
      // A code without a scenario name is written as its decimal number.
      out += name != nullptr ? name : std::to_string(key);
    }
  }
  return out;
}

}  // namespace sim
