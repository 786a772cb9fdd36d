// The request, its response and the line reader over the scripted transport:
// what the request hands the transport, the order its events reach the
// applet in, the body as it streams, an abort, and failures.
#include <gtest/gtest.h>

#include <memory>

#include "scripted_transport.h"
#include "web/client.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using Take = sim::WebTransferEvents::Take;

class TransportTest : public WebTest {
 protected:
  TransportTest() : transport_(std::make_shared<ScriptedTransport>()) {}
  ~TransportTest() override {
    if (web_ != nullptr) IWEB_Release(web_);
  }

  // A client over the scripted transport, and a request through it.
  ScriptedTransport::Record& start(const char* url = "http://pages.test/list",
                                   const char* header = "X-Method: GET\r\n") {
    client_ =
        new sim::WebClient(loop_, {"pages.test:80:127.0.0.1:8080"}, shell_->net(), transport_);
    web_ = client_->get();
    request(web_, url, header);
    if (transport_->transfers.empty()) {
      ADD_FAILURE() << "the request opened no transfer";
      static ScriptedTransport::Record none;
      return none;
    }
    return *transport_->transfers.back();
  }
  // Runs until the response callback has run.
  bool delivered() {
    return runUntil([&] { return rec_.responses > 0; }, std::chrono::seconds(5));
  }
  // The line reader over the response's body.
  IGetLine* reader() {
    WebRespInfo* info = IWEBRESP_GetInfo(resp_);
    EXPECT_NE(info->pisMessage, nullptr);
    if (info->pisMessage == nullptr) return nullptr;
    ISourceUtil* su = newSourceUtil();
    IGetLine* r = nullptr;
    EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(su, info->pisMessage, 64, &r), SUCCESS);
    ISOURCEUTIL_Release(su);
    return r;
  }
  // The reader's next result, waiting (Peekable) at most until the loop has
  // nothing more to do: WAIT when no more has come.
  Got next(IGetLine* r) {
    GetLine line{};
    int32_t got = IGETLINE_GetLine(r, &line, IGETLINE_CRLF);
    if (got == IGETLINE_WAIT) return {got, ""};
    return {got, std::string(line.psz, static_cast<size_t>(line.nLen))};
  }
  void settle() { runFor(30); }

  std::shared_ptr<ScriptedTransport> transport_;
  sim::WebClient* client_ = nullptr;  // while web_ is held
  IWeb* web_ = nullptr;
};

TEST_F(TransportTest, HandsTheTransportTheRequestAndTheAppletSeesStatusesHeadersAndCodeInOrder) {
  shell_->net().rate = 4000;
  ScriptedTransport::Record& t =
      start("http://pages.test/list", "X-Method: GET\r\nAccept: */*\r\n");
  EXPECT_EQ(t.params.method, "GET");
  EXPECT_EQ(t.params.url, "http://pages.test/list");
  EXPECT_EQ(t.params.headerLines, (std::vector<std::string>{"X-Method: GET", "Accept: */*"}));
  EXPECT_EQ(t.params.connectTo, (std::vector<std::string>{"pages.test:80:127.0.0.1:8080"}));
  EXPECT_EQ(t.params.rate, 4000);
  EXPECT_TRUE(t.params.body.empty());
  EXPECT_TRUE(t.started);

  // A redirect first: its headers are not the answer's, and following it
  // (a new request sent) is a status of its own.
  ASSERT_TRUE(t.connectAndAnswer(302, {"Location: /moved", "Set-Cookie: a=1"}));
  t.phase(sim::WebTransferEvents::Phase::kRequestSent);
  t.contentLength = 12;
  ASSERT_TRUE(
      t.answer(200, {"Content-Type: text/plain", "Content-Length: 12", "X-Long: one", "\ttwo"}));
  ASSERT_TRUE(delivered());
  EXPECT_EQ(rec_.statuses,
            (std::vector<int>{WEBS_GETHOSTBYNAME, WEBS_CONNECT, WEBS_SENDREQUEST, WEBS_READRESPONSE,
                              WEBS_GOTREDIR, WEBS_SENDREQUEST, WEBS_READRESPONSE}));
  using H = std::pair<std::optional<std::string>, std::string>;
  EXPECT_EQ(rec_.headers, (std::vector<H>{{std::nullopt, "HTTP/1.1 200 Reason"},
                                          {"Content-Type", "text/plain"},
                                          {"Content-Length", "12"},
                                          {"X-Long", "one two"}}));
  WebRespInfo* info = IWEBRESP_GetInfo(resp_);
  EXPECT_EQ(info->nCode, 200);
  EXPECT_EQ(info->lContentLength, 12);
  EXPECT_STREQ(info->cpszContentType, "text/plain");
  EXPECT_NE(info->pisMessage, nullptr);
  t.finish(0);
}

TEST_F(TransportTest, BodyLinesStreamAsPiecesArriveALineSplitAcrossThem) {
  ScriptedTransport::Record& t = start();
  ASSERT_TRUE(t.connectAndAnswer(200, {"Content-Type: text/plain"}));
  ASSERT_TRUE(delivered());
  IGetLine* r = reader();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(next(r), (Got{IGETLINE_WAIT, ""}));

  EXPECT_EQ(t.chunk("first li"), Take::kTaken);
  settle();
  EXPECT_EQ(next(r), (Got{IGETLINE_WAIT, ""})) << "half a line is no line yet";
  EXPECT_EQ(t.chunk("ne\r\nsecond\r\nthi"), Take::kTaken);
  settle();
  EXPECT_EQ(next(r), (Got{IGETLINE_LINE, "first line"}));
  EXPECT_EQ(next(r), (Got{IGETLINE_LINE, "second"}));
  EXPECT_EQ(next(r), (Got{IGETLINE_WAIT, ""}));
  EXPECT_EQ(t.chunk("rd"), Take::kTaken);
  t.finish(0);
  settle();
  EXPECT_EQ(next(r), (Got{IGETLINE_END, "third"}));
  IGETLINE_Release(r);
}

TEST_F(TransportTest, AFullBodyBufferPausesTheTransferUntilTheReaderDrainsIt) {
  ScriptedTransport::Record& t = start();
  ASSERT_TRUE(t.connectAndAnswer(200, {}));
  ASSERT_TRUE(delivered());
  ISource* src = IWEBRESP_GetInfo(resp_)->pisMessage;
  const std::string piece(16 * 1024, 'x');
  int taken = 0;
  while (t.chunk(piece) == Take::kTaken) ++taken;
  EXPECT_EQ(taken, static_cast<int>(sim::kWebBodyLimit / piece.size()));
  EXPECT_EQ(t.resumes, 0);
  std::string body;
  char buf[4096];
  while (body.size() < sim::kWebBodyLimit) {
    int32_t n = ISOURCE_Read(src, buf, sizeof buf);
    ASSERT_GT(n, 0);
    body.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(t.resumes, 1);
  EXPECT_EQ(t.chunk(piece), Take::kTaken) << "the piece offered again is taken";
  t.finish(0);
}

TEST_F(TransportTest, ReleasingTheResponseMidBodyAbortsTheTransfer) {
  ScriptedTransport::Record& t = start();
  ASSERT_TRUE(t.connectAndAnswer(200, {}));
  ASSERT_TRUE(delivered());
  IGetLine* r = reader();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(t.chunk("one\r\ntw"), Take::kTaken);
  settle();
  EXPECT_EQ(next(r), (Got{IGETLINE_LINE, "one"}));
  IGETLINE_Release(r);
  releaseResponse();
  EXPECT_TRUE(t.aborted);
  EXPECT_FALSE(t.live()) << "nothing more can be told to the request";
}

// The client released, or its module unloading (the client withdrawn while
// it is still referenced), before the answer: the transfer is aborted and no
// handler runs, not even for a status already posted.
TEST_F(TransportTest, TheClientGoneBeforeTheAnswerAbortsAndNoHandlerRunsAgain) {
  for (bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "module unloaded" : "client released");
    rec_ = Recorder{};
    ScriptedTransport::Record& t = start();
    t.phase(sim::WebTransferEvents::Phase::kConnecting);  // its status is posted, not yet run
    rec_.cut = true;
    if (unload) client_->withdraw();
    if (!unload) {
      IWEB_Release(web_);
      web_ = nullptr;
    }
    EXPECT_TRUE(t.aborted);
    settle();
    EXPECT_EQ(rec_.callsAfterCut, 0);
    EXPECT_EQ(rec_.responses, 0);
    if (web_ != nullptr) IWEB_Release(web_);
    web_ = nullptr;
  }
}

// A failure reaches the applet as its code, with no body to read as empty;
// one after the code breaks the body, and the reader says so.
TEST_F(TransportTest, AFailureIsAFailureCodeNeverAnEmptyBody) {
  struct Case {
    const char* what;
    int doneWith;
    bool headerBegun;  // a status line came before done()
    int code;
  };
  for (const Case& c :
       {Case{"refused", WEBCODE_REFUSED, false, WEBCODE_REFUSED},
        Case{"timed out", WEBCODE_TIMEOUT, false, WEBCODE_TIMEOUT},
        Case{"closed before the status line", 0, false, WEBCODE_RESET},
        Case{"closed inside the header block", 0, true, WEBCODE_RESET},
        Case{"reset inside the header block", WEBCODE_RESET, true, WEBCODE_RESET}}) {
    SCOPED_TRACE(c.what);
    rec_ = Recorder{};
    releaseResponse();
    ScriptedTransport::Record& t = start();
    t.phase(sim::WebTransferEvents::Phase::kRequestSent);
    if (c.headerBegun) {
      ASSERT_TRUE(t.live() && t.events->header("HTTP/1.1 200 OK\r\n"));
    }
    t.finish(c.doneWith);
    ASSERT_TRUE(delivered());
    WebRespInfo* info = IWEBRESP_GetInfo(resp_);
    EXPECT_EQ(info->nCode, c.code);
    EXPECT_EQ(info->pisMessage, nullptr);
    EXPECT_TRUE(rec_.headers.empty());
    IWEB_Release(web_);
    web_ = nullptr;
  }
}

TEST_F(TransportTest, AFailureMidBodyIsAnErrorAfterTheLinesThatCame) {
  ScriptedTransport::Record& t = start();
  ASSERT_TRUE(t.connectAndAnswer(200, {}));
  ASSERT_TRUE(delivered());
  IGetLine* r = reader();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(t.chunk("whole\r\nhal"), Take::kTaken);
  t.finish(WEBCODE_RESET);
  settle();
  EXPECT_EQ(next(r), (Got{IGETLINE_LINE, "whole"}));
  Got last = next(r);
  EXPECT_EQ(last.result, IGETLINE_ERROR) << last;
  IGETLINE_Release(r);
}

TEST_F(TransportTest, ATransportThatCannotOpenOrStartFailsTheRequest) {
  for (bool atOpen : {true, false}) {
    SCOPED_TRACE(atOpen ? "open" : "start");
    rec_ = Recorder{};
    releaseResponse();
    transport_->refuse = atOpen ? "no network here" : "";
    transport_->refuseStart = !atOpen;
    web_ = (new sim::WebClient(loop_, {}, shell_->net(), transport_))->get();
    request(web_, "http://pages.test/");
    ASSERT_TRUE(delivered());
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->nCode, WEBCODE_FAILED);
    EXPECT_EQ(IWEBRESP_GetInfo(resp_)->pisMessage, nullptr);
    IWEB_Release(web_);
    web_ = nullptr;
  }
}

}  // namespace
}  // namespace webtest
