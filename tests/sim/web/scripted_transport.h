// A transport double that goes nowhere: it records what each request handed
// it and what was done to its transfer, and the test tells the request what
// came back, event by event, as a network would.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/transport.h"

namespace webtest {

class ScriptedTransport : public sim::WebTransport {
 public:
  // One transfer as the test sees it; kept after the transfer is gone.
  struct Record {
    sim::WebTransferParams params;
    bool started = false;
    int resumes = 0;
    bool aborted = false;  // destroyed before it told done()
    bool finished = false;
    int64_t contentLength = -1;
    std::vector<sim::WebTransferEvents::Take> takes;  // what each body() got back
    sim::WebTransferEvents* events = nullptr;         // while the transfer lives

    bool live() const { return events != nullptr; }
    void phase(sim::WebTransferEvents::Phase p) { events->phase(p); }
    // One whole header block: the status line, the fields, the blank line,
    // with the code told before the blank line as a transport does.
    bool answer(long code, const std::vector<std::string>& fields);
    // Connecting, the request sent, then answer(code, fields).
    bool connectAndAnswer(long code, const std::vector<std::string>& fields);
    sim::WebTransferEvents::Take chunk(std::string_view data);
    // done(code); the request destroys the transfer inside it.
    void finish(int code);
  };

  std::unique_ptr<sim::WebTransfer> open(const sim::WebTransferParams& params,
                                         sim::WebTransferEvents& events, std::string* why) override;

  // When not empty, open refuses with this reason.
  std::string refuse;
  // When set, start() fails.
  bool refuseStart = false;
  std::vector<std::shared_ptr<Record>> transfers;
};

}  // namespace webtest
