// The scripted transport: a transfer that records its requests' calls and
// tells the events the test gives it.
#include "scripted_transport.h"

#include <gtest/gtest.h>

namespace webtest {

namespace {

class ScriptedTransfer : public sim::WebTransfer {
 public:
  explicit ScriptedTransfer(std::shared_ptr<ScriptedTransport::Record> r) : r_(std::move(r)) {}
  // Tells an abort from a normal end by whether finish() had set finished first. Clearing events
  // makes live() false, so the test's later calls stop before a request that may be gone.
  ~ScriptedTransfer() override {
    if (!r_->finished) r_->aborted = true;
    r_->events = nullptr;
  }
  bool start() override {
    // Set even when the start is refused, so started means only that start() was called.
    r_->started = true;
    return !refuseStart;
  }
  void resume() override { ++r_->resumes; }
  int64_t contentLength() const override { return r_->contentLength; }
  bool arrived() const override { return false; }
  bool refuseStart = false;

 private:
  // Shared with the transport's transfers list, so the test can still read the record once the
  // request has destroyed the transfer.
  std::shared_ptr<ScriptedTransport::Record> r_;
};

}  // namespace

std::unique_ptr<sim::WebTransfer> ScriptedTransport::open(const sim::WebTransferParams& params,
                                                          sim::WebTransferEvents& events,
                                                          std::string* why) {
  // A refused open adds no record, so transfers stays as it was.
  if (!refuse.empty()) {
    *why = refuse;
    return nullptr;
  }
  auto r = std::make_shared<Record>();
  r->params = params;
  r->events = &events;
  transfers.push_back(r);
  auto t = std::make_unique<ScriptedTransfer>(r);
  // Copied at open: changing the transport's flag later does not affect this transfer.
  t->refuseStart = refuseStart;
  return t;
}

bool ScriptedTransport::Record::answer(long code, const std::vector<std::string>& fields) {
  EXPECT_TRUE(live()) << "an answer told to a transfer that is gone";
  // EXPECT_TRUE only reports and carries on, so this return is what keeps a null events from being
  // used.
  if (!live()) return false;
  // A false from header() ends the block here, with neither the code nor the blank line told.
  if (!events->header("HTTP/1.1 " + std::to_string(code) + " Reason\r\n")) return false;
  for (const std::string& f : fields)
    if (!events->header(f + "\r\n")) return false;
  events->code(code);
  return events->header("\r\n");
}

bool ScriptedTransport::Record::connectAndAnswer(long code,
                                                 const std::vector<std::string>& fields) {
  EXPECT_TRUE(live());
  if (!live()) return false;
  events->phase(sim::WebTransferEvents::Phase::kConnecting);
  events->phase(sim::WebTransferEvents::Phase::kRequestSent);
  return answer(code, fields);
}

sim::WebTransferEvents::Take ScriptedTransport::Record::chunk(std::string_view data) {
  EXPECT_TRUE(live()) << "a body piece told to a transfer that is gone";
  if (!live()) return sim::WebTransferEvents::Take::kRefuse;
  takes.push_back(events->body(data.data(), data.size()));
  return takes.back();
}

void ScriptedTransport::Record::finish(int code) {
  EXPECT_TRUE(live()) << "done told to a transfer that is gone";
  if (!live()) return;
  // Must come before done(): the transfer is destroyed inside that call, and its destructor would
  // otherwise record an abort.
  finished = true;
  events->done(code);
  EXPECT_FALSE(live()) << "the request kept its transfer after done";
}

}  // namespace webtest
