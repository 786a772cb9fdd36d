// Reading a scenario from its file, a pipe or standard input without letting
// the file hold the run: bounded in size and by the run's deadline.
#pragma once

#include <cstddef>
#include <string>

#include "core/loop.h"

namespace sim {

// Scripts are a few hundred lines; anything near this size is a mistake
// (--script /dev/zero), and would otherwise be read until memory runs out.
constexpr size_t kScriptLimit = 1 << 20;

enum class ReadEnd { kRead, kFailed, kDeadline, kInterrupted };

// Reads the whole script file ("-": standard input) into *text, without
// blocking past the limits: a script on a pipe or terminal that never ends,
// or a FIFO nobody writes, ends when the deadline passes. On kFailed, *why
// says what is wrong, naming the file.
ReadEnd readScript(const std::string& file, const RunLimits& limits, std::string* text,
                   std::string* why);

}  // namespace sim
