// handset trace FILE: a trace read back and told in a few lines:
// calls per interface and operation, the module heap's peak, each fetch.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace sim {

// Reads the trace lines from in (named name in messages) and writes the
// summary to out. False, with "NAME:LINE: what" in *error, for a line that is
// not a trace record; nothing is written then.
bool traceSummary(std::istream& in, const std::string& name, std::ostream& out, std::string* error);

}  // namespace sim
