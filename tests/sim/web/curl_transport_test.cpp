// The desktop's transport on its own, over real HTTP to the scripted server
// on 127.0.0.1: what it sends for a params, and its events in order.
#include "web/curl_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "web_fixture.h"

namespace webtest {
namespace {

using testhttpd::Response;
using testhttpd::Server;

// Every event, in order, as text; the transfer dropped at done as a request
// drops it.
struct EventLog : sim::WebTransferEvents {
  std::vector<std::string> events;
  std::unique_ptr<sim::WebTransfer> transfer;
  int doneWith = 1;  // 1: not done

  void phase(Phase p) override {
    events.push_back(p == Phase::kConnecting ? "connecting" : "request sent");
  }
  void code(long c) override { events.push_back("code " + std::to_string(c)); }
  bool header(std::string_view line) override {
    events.push_back("header " + std::string(line));
    return true;
  }
  Take body(const char* data, size_t len) override {
    std::string piece(data, len);
    if (!events.empty() && events.back().rfind("body ", 0) == 0)
      events.back() += piece;  // the pieces as one: where they are cut is the network's
    else
      events.push_back("body " + piece);
    return Take::kTaken;
  }
  void heard() override {}
  void done(int c) override {
    events.push_back("done " + std::to_string(c));
    doneWith = c;
    transfer.reset();
  }
};

class CurlTransportTest : public WebTest {
 protected:
  // Opens and starts a transfer for params and runs until it is done.
  bool run(sim::WebTransferParams params) {
    std::string why;
    log_.transfer = transport_.open(params, log_, &why);
    if (!log_.transfer) {
      ADD_FAILURE() << "no transfer: " << why;
      return false;
    }
    if (!log_.transfer->start()) return false;
    return runUntil([&] { return log_.doneWith != 1; });
  }

  sim::CurlTransport transport_{loop_};
  EventLog log_;
};

TEST_F(CurlTransportTest, SendsWhatIsAskedAndTellsPhasesHeadersCodeBodyAndDoneInOrder) {
  Server server(
      Server::Handler([](const testhttpd::Request&) { return Response::http(201, "made"); }));
  sim::WebTransferParams params;
  params.method = "PUT";
  params.url = server.url("/item");
  params.headerLines = {"X-Kind: test", "X-Empty;"};
  params.body = "abc";
  ASSERT_TRUE(run(params));
  EXPECT_EQ(log_.events, (std::vector<std::string>{
                             "connecting", "request sent", "header HTTP/1.1 201 Status\r\n",
                             "header Content-Length: 4\r\n", "header Connection: close\r\n",
                             "code 201", "header \r\n", "body made", "done 0"}));
  ASSERT_EQ(server.requests().size(), 1u);
  const testhttpd::Request r = server.requests()[0];
  EXPECT_EQ(r.line, "PUT /item HTTP/1.1");
  EXPECT_TRUE(r.has("Content-Length", "3"));
  EXPECT_TRUE(r.has("X-Kind", "test"));
  EXPECT_TRUE(r.has("X-Empty", ""));
}

TEST_F(CurlTransportTest, ARefusedConnectionIsDoneWithItsCode) {
  testhttpd::RefusedPort refused;
  sim::WebTransferParams params;
  params.url = "http://127.0.0.1:" + std::to_string(refused.port()) + "/";
  ASSERT_TRUE(run(params));
  EXPECT_EQ(log_.events,
            (std::vector<std::string>{"connecting", "done " + std::to_string(WEBCODE_REFUSED)}));
}

}  // namespace
}  // namespace webtest
