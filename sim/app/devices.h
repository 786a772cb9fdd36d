// Device profiles: NAME.device files that say what handset a run stands for
// (screen, font, soft-key labels, keypad), found in the folders app files are
// found in (appFolders()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One device file, `key = value` a line ('#' starts a comment line):
//   screen = 176x220          required; WxH, sizes from 1 to 4096
//   title = Standard handset  optional; what handset devices shows
//   font = FILE               optional; a font file (relative: the device
//                             file's folder); default the fontconfig font
//   font-size = 12            optional; pixels, 1 to 256 (default 12)
//   soft1 = Menu              optional; the left soft key's label
//   soft2 = Back              optional; the right soft key's label
//   keypad = 1 2 3 / 4 5 6    optional; rows of key names ('/' between rows)
struct DeviceInfo {
  std::string name;  // the file's name without .device: small
  std::string file;  // the device file's path
  std::string title;
  int screenWidth = 0, screenHeight = 0;
  std::string fontFile;  // empty: the default font
  int fontSize = 12;
  std::string soft1, soft2;                   // empty when not given
  std::vector<std::vector<uint16_t>> keypad;  // key codes, row by row; empty when not given
};

// Reads a device file at path (its text in text); false with "FILE:LINE: what"
// in *error for a bad line, an unknown or repeated key, a key name that is
// none, a font file that cannot be read, or no screen.
bool parseDeviceFile(const std::string& path, const std::string& text, DeviceInfo* device,
                     std::string* error);
bool readDeviceFile(const std::string& path, DeviceInfo* device, std::string* error);

struct DeviceSearch {
  std::vector<DeviceInfo> devices;  // by name; the first folder with a name wins
  std::vector<std::string> errors;  // bad device files, one message each
};
DeviceSearch findDevices();

// The device called name, from the first folder holding name.device; false
// with *error saying why (no such file: the folders looked in; a bad file:
// its line).
bool findDevice(const std::string& name, DeviceInfo* device, std::string* error);

// The keypad row by row as a device file writes it: "1 2 3 / 4 5 6".
std::string keypadText(const std::vector<std::vector<uint16_t>>& keypad);

}  // namespace sim
