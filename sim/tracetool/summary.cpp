// The trace summary. One pass over the lines; what it keeps grows with the
// distinct operations, the live blocks and the fetches, not with the trace.
#include "tracetool/summary.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/heapline.h"

namespace sim {

namespace {

using nlohmann::json;

struct SummaryFetch {
  std::string url;
  std::vector<std::string> statuses;  // names, or numbers where the platform has none
  bool answered = false;
  int64_t code = 0;
  std::string codeName;
};

struct SummaryHeap {
  std::map<std::string, uint64_t> live;  // address -> size
  uint64_t liveBytes = 0;
  uint64_t peakBytes = 0;
  uint64_t allocations = 0;
  uint64_t failed = 0;
};

// An argument's name beside its number, or the number when it has none.
std::string summaryNamed(const json& args, const char* key) {
  const std::string nameKey = std::string(key) + "Name";
  if (args.contains(nameKey) && args[nameKey].is_string()) return args[nameKey].get<std::string>();
  if (args.contains(key) && args[key].is_number_integer())
    return std::to_string(args[key].get<int64_t>());
  return "?";
}

// Empty, or what is wrong with the call's fields.
std::string summaryHeapCall(SummaryHeap& heap, const std::string& op, const json& args,
                            const json& result) {
  if (op == "MALLOC") {
    // A negative size would be taken modulo 2^64 and make the peak nonsense.
    if (args.contains("size") && args["size"].is_number() && !args["size"].is_number_unsigned())
      return "MALLOC size " + args["size"].dump() + " is not a byte count";
    ++heap.allocations;
    if (!result.is_string()) {
      ++heap.failed;
      return {};
    }
    const uint64_t size = args.value("size", uint64_t{0});
    heap.live[result.get<std::string>()] = size;
    heap.liveBytes += size;
    if (heap.liveBytes > heap.peakBytes) heap.peakBytes = heap.liveBytes;
  } else if (op == "FREE" && args.contains("address") && args["address"].is_string()) {
    auto it = heap.live.find(args["address"].get<std::string>());
    if (it == heap.live.end()) return {};
    heap.liveBytes -= it->second;
    heap.live.erase(it);
  }
  return {};
}

// A trace line is one call; past this it is not a trace this simulator wrote
// (its longest text is a line reader's buffer or a module's string), and
// reading on would hold as much memory as the file has bytes.
constexpr size_t kTraceLineMax = 16 * 1024 * 1024;

// std::getline with a bound: false at the end; *tooLong when the line goes
// past kTraceLineMax (what was read of it is kept).
bool summaryLine(std::istream& in, std::string* line, bool* tooLong) {
  line->clear();
  std::streambuf* sb = in.rdbuf();
  for (;;) {
    const int c = sb->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line->empty();
    }
    if (c == '\n') return true;
    if (line->size() >= kTraceLineMax) {
      *tooLong = true;
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

void summaryFetchCall(std::map<int64_t, SummaryFetch>& fetches, const std::string& op,
                      const json& args) {
  if (!args.contains("fetch") || !args["fetch"].is_number_integer()) return;
  SummaryFetch& f = fetches[args["fetch"].get<int64_t>()];
  if (op == "GetResponse") {
    f.url = args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
  } else if (op == "StatusHandler") {
    f.statuses.push_back(summaryNamed(args, "status"));
  } else if (op == "ResponseCallback") {
    f.answered = true;
    f.code = args.value("code", int64_t{0});
    f.codeName = args.contains("codeName") ? args["codeName"].get<std::string>() : "";
  }
}

}  // namespace

bool traceSummary(std::istream& in, const std::string& name, std::ostream& out,
                  std::string* error) {
  std::map<std::pair<std::string, std::string>, uint64_t> calls;
  std::map<int64_t, SummaryFetch> fetches;
  SummaryHeap heap;
  uint64_t total = 0;
  uint64_t unfinished = 0;
  std::string line;
  std::string cut;  // the last line, when the run ended in the middle of writing it
  bool tooLong = false;
  for (uint64_t number = 1; summaryLine(in, &line, &tooLong); ++number) {
    auto fail = [&](const std::string& what) {
      *error = name + ":" + std::to_string(number) + ": " + what;
      return false;
    };
    if (tooLong)
      return fail("a line longer than " + std::to_string(kTraceLineMax) + " bytes: not a trace");
    if (line.empty()) continue;
    json record = json::parse(line, nullptr, false);
    // Only the file's last line may be cut: one without its line break.
    if (record.is_discarded() && in.eof()) {
      cut = name + ":" + std::to_string(number);
      break;
    }
    if (record.is_discarded()) return fail("not JSON");
    if (!record.is_object() || !record.contains("iface") || !record["iface"].is_string() ||
        !record.contains("op") || !record["op"].is_string() || !record.contains("args") ||
        !record["args"].is_object())
      return fail("not a trace record (iface, op and args expected)");
    const std::string iface = record["iface"].get<std::string>();
    const std::string op = record["op"].get<std::string>();
    const json& args = record["args"];
    const json result = record.contains("result") ? record["result"] : json();
    ++calls[{iface, op}];
    ++total;
    if (record.contains("unfinished")) ++unfinished;
    try {
      if (iface == "helpers")
        if (std::string bad = summaryHeapCall(heap, op, args, result); !bad.empty())
          return fail(bad);
      if (iface == "IWeb") summaryFetchCall(fetches, op, args);
    } catch (const json::exception& e) {
      return fail(std::string("a field of the wrong type (") + e.what() + ")");
    }
  }
  if (in.bad()) {
    *error = name + ": cannot read";
    return false;
  }

  char buf[256];
  if (!cut.empty()) out << "cut: the last line (" << cut << ") ends mid-record; left out\n";
  out << "calls: " << total << "\n";
  if (unfinished > 0)
    out << "unfinished: " << unfinished << " calls cut short by a crash or hang\n";
  for (const auto& [key, n] : calls) {
    std::snprintf(buf, sizeof buf, "  %-12s %-20s %10" PRIu64 "\n", key.first.c_str(),
                  key.second.c_str(), n);
    out << buf;
  }
  // The heap's line as the console and --heap-report say it.
  out << heapSummaryLine(heap.allocations, heap.failed, heap.peakBytes, heap.live.size(),
                         heap.liveBytes)
      << "\n";
  out << "fetches: " << fetches.size() << "\n";
  for (const auto& [id, f] : fetches) {
    out << "  " << id << " " << (f.url.empty() ? "(no URL)" : f.url) << "\n    statuses:";
    if (f.statuses.empty()) out << " none";
    for (const std::string& s : f.statuses) out << " " << s;
    out << "\n    code: ";
    if (!f.answered)
      out << "none (no response delivered)";
    else
      out << f.code << (f.codeName.empty() ? "" : " " + f.codeName);
    out << "\n";
  }
  return true;
}

}  // namespace sim
