// Pellmoor against recording doubles: lifecycle, keys, the fetch from request to
// the last body line, and how stop, suspend and a new select end a running fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aeemodgen.h"
#include "pellmoor.h"
#include "web_doubles.h"

namespace {

using Step = dbl::GetLineDouble::Step;

// A successful start leaves this text in the log, so the expected texts below are built as kPrompt
// plus whatever the later events appended.
const std::string kPrompt = "Push Select Key...\n";

// The body a response carries; the applet only hands it to the source utilities.
ISource gBody = {nullptr};

// Each unit is cast down to one char, which suits the plain one-byte text used here. A null
// pointer gives an empty string, so Text() also works on an applet whose log has no buffer.
std::string Narrow(const AECHAR *s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

// These two lines open the log of each delivered response; code 404 gives "** got response...\n**
// info code: 404\n". A negative code keeps its minus sign.
std::string Message(int code) {
  return "** got response...\n** info code: " + std::to_string(code) + "\n";
}

// One applet with its platform: web clients handed out in turn from webs (a
// nullptr entry denies that request), source utilities making reader, and resp
// as the response. The helper double allows one rig at a time.
struct Rig {
  Rig() {
    p.InstallHelpers();
    // The lambda reads webs when a client is requested, not when the rig is built, so a test may
    // replace the list before Start. Requests past the end of the list are denied like a nullptr
    // entry.
    p.shell.RegisterFactory(AEECLSID_WEB, [this]() -> void * {
      if (served >= webs.size()) return nullptr;
      dbl::WebDouble *w = webs[served++];
      if (w == nullptr) return nullptr;
      // Grant counts the reference the applet is about to receive, which is why a started applet
      // shows Refs() of 1 and a correct release brings it to 0.
      w->Grant();
      return w->Iface();
    });
    p.shell.Provide(AEECLSID_SOURCEUTIL, util);
    resp.info.nCode = 200;
    resp.info.pisMessage = &gBody;
  }
  // A test that ends early on a failed ASSERT still gives its applet back here. The body runs
  // before the members are destroyed, so the doubles are still there for the calls the release
  // makes.
  ~Rig() {
    if (applet != nullptr) IAPPLET_Release(applet);
  }
  // The web factory holds this rig's address and webs points at its own members, so a copy would
  // go on using the first rig's doubles.
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // The ASSERT macros need a function that returns void, and a fatal failure leaves just that
  // function, not the test that called it.
  void Create() {
    ASSERT_EQ(AppClass_CreateInstance(PELLMOOR_CLSID, p.shell.Iface(), p.module.Iface(),
                                      reinterpret_cast<void **>(&applet)),
              SUCCESS);
  }
  void Start() {
    Create();
    ASSERT_TRUE(Send(EVT_APP_START));
  }
  boolean Send(AEEEvent evt, uint16_t wParam = 0) {
    return IAPPLET_HandleEvent(applet, evt, wParam, 0);
  }
  // Stops and releases the applet; true when nothing the module allocated is left.
  bool StopAndRelease() {
    if (!Send(EVT_APP_STOP)) return false;
    IAPPLET_Release(applet);
    applet = nullptr;
    // The count is read after the release because the applet itself is one of the counted blocks.
    // Clearing applet first keeps the destructor from releasing it a second time.
    return p.helpers.LiveBlocks() == 0;
  }
  // The cast holds only while the interface sits at the very start of FetchApp;
  // NewAppletHoldsNothingOfItsOwn looks up this same address among the allocated blocks.
  FetchApp *App() { return reinterpret_cast<FetchApp *>(applet); }
  std::string Text() { return Narrow(App()->log.buffer); }
  size_t Paints() { return p.display.Updates().size(); }
  // Started, select pressed, and the response delivered: the reading step has run once.
  void StartAndRespond(std::vector<Step> script) {
    // The script has to be in place before Deliver, because the reading step makes its first
    // GetLine call inside that delivery.
    reader.Script(std::move(script));
    Start();
    ASSERT_TRUE(Send(EVT_KEY, AVK_SELECT));
    ASSERT_TRUE(web.Deliver(resp));
  }
  // Runs the reading step until the body ends (bounded, so a loop cannot hang the test).
  void ReadToEnd() {
    // Each Run is one reading step, which hands the callback back to the reader after a line or a
    // wait. At the end or on an error nobody holds it, so the holder's name no longer matches and
    // the loop stops.
    for (int i = 0; i < 100 && queue.Holder() == "IGetLine"; ++i) queue.Run();
  }
  // Picks out of the shared log the calls that end a fetch, plus the request that begins one, so
  // their order can be compared as one list. Tests clear the log first to leave out earlier calls.
  static std::vector<std::string> Releases() {
    return dbl::Log().Only({"AEECallback.Cancel", "IGetLine.Release", "IWebResp.Release",
                            "IWeb.Release", "IWeb2.Release", "IWeb.GetResponse"});
  }

  dbl::Platform p;
  // The clients and the reader take a reference to the queue, and util takes the reader's address,
  // so these members must be declared in this order.
  dbl::CallbackQueue queue;
  dbl::WebDouble web{queue, "IWeb"};
  dbl::WebDouble web2{queue, "IWeb2"};
  std::vector<dbl::WebDouble *> webs{&web, &web2};
  // Denied requests count too: with webs {&web, nullptr}, start gets web, the next request gets
  // nothing, and served is then 2.
  size_t served = 0;
  dbl::GetLineDouble reader{queue};
  dbl::SourceUtilDouble util{&reader};
  dbl::WebRespDouble resp;
  IApplet *applet = nullptr;
};

// Tests on this fixture use the rig's members directly. The tests that loop over a table belong to
// the plain suite FetchAppCases instead, since they build a Rig for each row and a fixture would
// keep a second one alive.
class FetchAppTest : public ::testing::Test, protected Rig {};

// ---- factory ----

TEST_F(FetchAppTest, FactoryMakesOnlyItsOwnClass) {
  const AEECLSID others[] = {0x5005, 0, 0x5016, 0x5018, 0x01005000};
  for (AEECLSID cls : others) {
    // The output starts out non-null, so finding it null afterwards proves that the factory
    // cleared it on failure.
    void *out = &gBody;
    EXPECT_EQ(AppClass_CreateInstance(cls, p.shell.Iface(), p.module.Iface(), &out), EFAILED)
        << std::hex << cls;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(AppClass_CreateInstance(PELLMOOR_CLSID, p.shell.Iface(), p.module.Iface(), nullptr),
            EFAILED);
  // Neither a foreign class nor a missing output pointer may get as far as allocating the applet.
  EXPECT_EQ(p.helpers.MallocCalls(), 0);
}

TEST_F(FetchAppTest, FactoryFailsWhenTheAppletCannotBeMade) {
  p.shell.Deny(AEECLSID_DISPLAY);
  void *out = &gBody;
  EXPECT_EQ(AppClass_CreateInstance(PELLMOOR_CLSID, p.shell.Iface(), p.module.Iface(), &out),
            EFAILED);
  EXPECT_EQ(out, nullptr);
  // The failure comes from inside the applet's creation, so whatever had been allocated by then
  // has to be given back before the factory returns.
  EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
}

TEST_F(FetchAppTest, NewAppletHoldsNothingOfItsOwn) {
  Create();
  FetchApp *app = App();
  EXPECT_EQ(app->web, nullptr);
  EXPECT_EQ(app->response, nullptr);
  EXPECT_EQ(app->lineReader, nullptr);
  EXPECT_EQ(app->log.buffer, nullptr);
  const AEECallback &cb = app->callback;
  // A non-null pfnCancel marks a record as queued, so leftover bytes here would make the first
  // cancel call through a junk pointer.
  EXPECT_TRUE(cb.pNext == nullptr && cb.pmc == nullptr && cb.pfnCancel == nullptr &&
              cb.pCancelData == nullptr && cb.pfnNotify == nullptr && cb.pNotifyData == nullptr &&
              cb.pReserved == nullptr);
  const dbl::HelperDouble::Block *b = p.helpers.Find(app);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(b->size, sizeof(FetchApp));
}

// ---- lifecycle ----

TEST_F(FetchAppTest, StartGivesTheClientItsTimeOutAndShowsThePrompt) {
  Start();
  EXPECT_EQ(App()->web, web.Iface());
  EXPECT_EQ(web.Refs(), 1u);
  ASSERT_EQ(web.AddOpts().size(), 1u);
  const std::vector<WebOpt> &opts = web.AddOpts()[0];
  // The AddOpt double copies the end marker as well, so one option makes a list of two.
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[0].nId, WEBOPT_CONNECTTIMEOUT);
  // The time-out travels as the pointer value itself; pVal does not point at a number.
  EXPECT_EQ(reinterpret_cast<intptr_t>(opts[0].pVal), 10000);
  EXPECT_EQ(opts[1].nId, WEBOPT_END);
  EXPECT_EQ(App()->log.capacity, 0x8000u);
  EXPECT_EQ(Text(), kPrompt);
  EXPECT_EQ(Paints(), 1u);
}

TEST_F(FetchAppTest, StartWithoutAClientFailsAndShowsNothing) {
  webs = {nullptr};
  Create();
  EXPECT_FALSE(Send(EVT_APP_START));
  EXPECT_EQ(App()->web, nullptr);
  EXPECT_EQ(App()->log.buffer, nullptr);
  EXPECT_EQ(dbl::Log().Count("IWeb.AddOpt"), 0);
  EXPECT_EQ(p.shell.DeviceInfoCalls(), 0);  // the log was never set up
  EXPECT_EQ(Paints(), 0u);

  // Stop must also accept an applet whose start failed. With no client and no log buffer there is
  // nothing to give back, so the count of frees may not move.
  const int frees = p.helpers.Frees();
  EXPECT_TRUE(Send(EVT_APP_STOP));
  EXPECT_EQ(p.helpers.Frees(), frees);
  EXPECT_EQ(dbl::Log().Count("IWeb.Release"), 0);
}

TEST_F(FetchAppTest, StartWithoutTheLogsBufferGivesTheClientBack) {
  Create();
  // Set after Create, so that the allocation that fails is the first one made by start and not the
  // applet's own block.
  p.helpers.FailNthAllocation(1);  // the log's buffer
  EXPECT_FALSE(Send(EVT_APP_START));
  EXPECT_EQ(App()->web, nullptr);
  // The client is already held when the log's buffer fails, so start has to release it and clear
  // web. If the pointer stayed, the stop at the end of this test would release the client again.
  EXPECT_EQ(web.ReleaseCalls(), 1);
  EXPECT_EQ(web.Refs(), 0u);
  EXPECT_EQ(Paints(), 0u);
  // Nothing runs on a log that is not set up; stop still gives back what there is.
  EXPECT_FALSE(Send(EVT_KEY, AVK_SELECT));
  EXPECT_FALSE(Send(EVT_APP_SUSPEND));
  EXPECT_EQ(p.shell.Requested().size(), 2u);  // display and the one web client
  EXPECT_TRUE(Send(EVT_APP_STOP));
  EXPECT_EQ(web.ReleaseCalls(), 1);
}

// The client first (a start without one shows nothing), its time-out, then
// the log set up, the prompt appended and painted once.
TEST_F(FetchAppTest, StartCallsComeInTheirOrder) {
  Create();
  // Clears away the calls made by the factory, such as the request for the display, so that the
  // list holds start's calls alone.
  dbl::Log().Clear();
  ASSERT_TRUE(Send(EVT_APP_START));
  // The first MALLOC is the log's buffer. STRLEN and the second MALLOC come with appending the
  // prompt, and the single UpdateEx closes the list, so nothing is painted before the text is in
  // place.
  EXPECT_EQ(dbl::Log().Only({"IShell.", "IWeb.", "IDisplay.GetFontMetrics", "helpers.MALLOC",
                             "helpers.STRLEN", "IDisplay.UpdateEx"}),
            (std::vector<std::string>{"IShell.CreateInstance", "IWeb.AddOpt", "helpers.MALLOC",
                                      "IShell.GetDeviceInfo", "IDisplay.GetFontMetrics",
                                      "helpers.STRLEN", "helpers.MALLOC", "IDisplay.UpdateEx"}));
}

// After a start that failed (no client, or no buffer for the log) a resume
// finds no log: it notes nothing, asks for no client, and draws nothing.
TEST(FetchAppCases, ResumeAfterAFailedStartDoesNothing) {
  for (bool noClient : {true, false}) {
    SCOPED_TRACE(noClient ? "no web client" : "no buffer for the log");
    Rig rig;
    if (noClient) rig.webs = {nullptr};
    rig.Create();
    // As with the missing client, the applet itself must exist first; armed before Create, this
    // would fail the factory instead of the start.
    if (!noClient) rig.p.helpers.FailNthAllocation(1);
    ASSERT_FALSE(rig.Send(EVT_APP_START));
    const size_t created = rig.p.shell.Requested().size();
    // Emptied after the failed start, so the check below covers the resume alone and any recorded
    // call at all would fail it.
    dbl::Log().Clear();
    EXPECT_FALSE(rig.Send(EVT_APP_RESUME));
    EXPECT_TRUE(dbl::Log().Entries().empty()) << "nothing is drawn, allocated or created";
    EXPECT_EQ(rig.p.shell.Requested().size(), created);
    EXPECT_EQ(rig.Paints(), 0u);
    EXPECT_TRUE(rig.StopAndRelease());
    EXPECT_EQ(rig.web.Refs(), 0u);
  }
}

TEST_F(FetchAppTest, SuspendAndResumeNoteThemselvesAndSwapTheClient) {
  Start();
  EXPECT_TRUE(Send(EVT_APP_SUSPEND));
  // The pointer must be cleared along with the release, because resume asks for a client only when
  // none is held.
  EXPECT_EQ(App()->web, nullptr);
  EXPECT_EQ(web.ReleaseCalls(), 1);
  EXPECT_EQ(web.Refs(), 0u);
  EXPECT_EQ(Paints(), 1u);  // the suspend note waits for the next paint
  EXPECT_EQ(Text(), kPrompt + "*** suspended!\n");

  EXPECT_TRUE(Send(EVT_APP_RESUME));
  // The rig hands out its clients in turn, so the second request, made by resume, is answered with
  // web2.
  EXPECT_EQ(App()->web, web2.Iface());
  EXPECT_EQ(web2.Refs(), 1u);
  EXPECT_EQ(Paints(), 2u);
  EXPECT_EQ(Text(), kPrompt + "*** suspended!\n*** resumed!\n");
  // The time-out survives the resume.
  ASSERT_EQ(web2.AddOpts().size(), 1u);
  ASSERT_EQ(web2.AddOpts()[0].size(), 2u);
  EXPECT_EQ(web2.AddOpts()[0][0].nId, WEBOPT_CONNECTTIMEOUT);
  EXPECT_EQ(reinterpret_cast<intptr_t>(web2.AddOpts()[0][0].pVal), 10000);
  EXPECT_EQ(web2.AddOpts()[0][1].nId, WEBOPT_END);

  EXPECT_TRUE(StopAndRelease());
  // Still one release for the first client: stop gives back just the client held at that moment,
  // here web2.
  EXPECT_EQ(web.ReleaseCalls(), 1);
  EXPECT_EQ(web2.ReleaseCalls(), 1);
  EXPECT_EQ(web2.Refs(), 0u);
}

TEST_F(FetchAppTest, SuspendThenStopReleasesNoClientAndFreesTheLog) {
  Start();
  // The address is kept from before the stop so that exactly this block can be looked up
  // afterwards.
  AECHAR *buffer = App()->log.buffer;
  EXPECT_TRUE(Send(EVT_APP_SUSPEND));
  EXPECT_TRUE(Send(EVT_APP_STOP));
  EXPECT_EQ(web.ReleaseCalls(), 1);
  EXPECT_FALSE(p.helpers.IsLive(buffer));
}

TEST_F(FetchAppTest, ResumeWithoutAClientKeepsItsNoteUndrawn) {
  webs = {&web, nullptr};
  Start();
  Send(EVT_APP_SUSPEND);
  // Resume appends its note before it asks for a client and paints after it has one. A denied
  // client therefore leaves the note in the text while the paint count stays at 1 from start.
  EXPECT_FALSE(Send(EVT_APP_RESUME));
  EXPECT_EQ(App()->web, nullptr);
  EXPECT_EQ(Paints(), 1u);
  EXPECT_EQ(Text(), kPrompt + "*** suspended!\n*** resumed!\n");
}

// The platform may resume an applet it never suspended: the held client and
// the fetch it carries stay, and no second client is asked for.
TEST_F(FetchAppTest, ResumeWithoutASuspendKeepsTheClientAndItsFetch) {
  reader.Script({{IGETLINE_LINE, "body"}, {IGETLINE_END, ""}});
  Start();
  ASSERT_TRUE(Send(EVT_KEY, AVK_SELECT));
  const size_t paints = Paints();

  EXPECT_TRUE(Send(EVT_APP_RESUME));
  EXPECT_EQ(App()->web, web.Iface());
  EXPECT_EQ(web.Refs(), 1u);
  EXPECT_EQ(web.ReleaseCalls(), 0);
  // Zero for the sum means that the spare client was neither handed out nor referenced by anyone.
  EXPECT_EQ(web2.AddRefCalls() + static_cast<int>(web2.Refs()), 0);
  EXPECT_EQ(p.shell.Requested().size(), 2u);  // display and the first client
  EXPECT_EQ(Paints(), paints + 1);
  EXPECT_EQ(Text(), kPrompt + "*** resumed!\n");

  // The delivery succeeds only if the callback queued before the resume is still waiting with the
  // client.
  ASSERT_TRUE(web.Deliver(resp));
  ReadToEnd();
  // The three line breaks come from three pieces: "body\n" for the line, "\n" for the empty text
  // that came with the end, and "\n** end\n" for the note.
  EXPECT_EQ(Text(), kPrompt + "*** resumed!\n" + Message(200) + "body\n\n\n** end\n");
  EXPECT_TRUE(StopAndRelease());
  EXPECT_EQ(web.Refs(), 0u);
}

// ---- keys and other events ----

TEST_F(FetchAppTest, ScrollKeysPaintAndOtherInputIsDeclined) {
  Start();
  EXPECT_TRUE(Send(EVT_KEY, AVK_UP));
  // The log is already at its first line, so up leaves the position at 0, yet the key counts as
  // handled and paints once.
  EXPECT_EQ(App()->log.topLine, 0);
  EXPECT_EQ(Paints(), 2u);
  EXPECT_TRUE(Send(EVT_KEY, AVK_DOWN));
  EXPECT_EQ(Paints(), 3u);

  const size_t logSize = dbl::Log().Entries().size();
  const uint16_t keys[] = {AVK_LEFT, AVK_CLR, AVK_0, AVK_SOFT1};
  for (uint16_t key : keys) EXPECT_FALSE(Send(EVT_KEY, key)) << std::hex << key;
  const AEEEvent events[] = {EVT_CTL_TAB, EVT_CHAR, 0x1234};
  // The select code is passed along on purpose: it means a fetch only together with EVT_KEY, so
  // these events must still be declined.
  for (AEEEvent evt : events) EXPECT_FALSE(Send(evt, AVK_SELECT)) << std::hex << evt;
  EXPECT_EQ(dbl::Log().Entries().size(), logSize);  // nothing drawn, nothing asked for
  EXPECT_EQ(Text(), kPrompt);
}

// ---- the request ----

TEST_F(FetchAppTest, SelectSendsTheRequestWithItsOptions) {
  Start();
  const size_t paints = Paints();
  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  ASSERT_EQ(web.Requests().size(), 1u);
  const dbl::WebDouble::Request &req = web.Requests()[0];
  EXPECT_EQ(req.url, PELLMOOR_URL);
  // The client is told to store the response straight into the applet's field. Deliver writes
  // through this address and then runs the callback.
  EXPECT_EQ(req.slot, &App()->response);
  EXPECT_EQ(req.cb, &App()->callback);
  EXPECT_EQ(App()->callback.pNotifyData, App());
  EXPECT_NE(App()->callback.pfnNotify, nullptr);

  // Four pairs without the end marker, because the GetResponse double stops at the marker before
  // recording it; the AddOpt double does keep it.
  ASSERT_EQ(req.opts.size(), 4u);
  EXPECT_EQ(req.opts[0].first, WEBOPT_HANDLERDATA);
  // This value comes back as the first argument of both the status and the header handler, which
  // is how they find their applet.
  EXPECT_EQ(req.opts[0].second, App());
  EXPECT_EQ(req.opts[1].first, WEBOPT_HEADER);
  EXPECT_STREQ(static_cast<const char *>(req.opts[1].second), "X-Method: GET\r\n");
  EXPECT_EQ(req.opts[2].first, WEBOPT_HEADERHANDLER);
  EXPECT_NE(req.opts[2].second, nullptr);
  EXPECT_EQ(req.opts[3].first, WEBOPT_STATUSHANDLER);
  EXPECT_NE(req.opts[3].second, nullptr);

  EXPECT_EQ(Paints(), paints);
  EXPECT_EQ(Text(), kPrompt);
  // Still the one call made at start: the options of a single request travel in its argument list
  // and are not added to the client.
  EXPECT_EQ(web.AddOpts().size(), 1u);
}

TEST_F(FetchAppTest, StatusesAppendTheirTextAndPaint) {
  struct Case {
    int status;
    const char *text;  // nullptr: nothing appended, nothing painted
  };
  // Codes 1 to 7 have a text. The rows 0 and 8 sit just outside that range, and -1 and the
  // smallest int cover negative input; the latter is written as a difference because 2147483648
  // does not fit an int.
  const Case cases[] = {
      {0, nullptr},
      {1, "** cancelled...\n"},
      {2, "** finding host...\n"},
      {3, "** connecting...\n"},
      {4, "** sending...\n"},
      {5, "** receiving...\n"},
      {6, "** redirect...\n"},
      {7, "** cache hit...\n"},
      {8, nullptr},
      {-1, nullptr},
      {-2147483647 - 1, nullptr},
  };
  Start();
  Send(EVT_KEY, AVK_SELECT);
  for (const Case &c : cases) {
    const std::string before = Text();
    const size_t paints = Paints();
    // Calls the handler recorded with the request. The callback is not run, so the fetch stays
    // pending while the statuses come in.
    web.Status(c.status);
    EXPECT_EQ(Text(), before + (c.text ? c.text : "")) << c.status;
    EXPECT_EQ(Paints(), paints + (c.text ? 1 : 0)) << c.status;
  }
}

TEST_F(FetchAppTest, HeadersAppendNameColonValueAndPaint) {
  struct Case {
    const char *name;
    const char *value;  // nullptr: a NULL psz
    bool noRecord;      // the value record itself is NULL
    const char *text;
  };
  // A name is followed by a colon even when its value is empty or null, while a null name leaves
  // out the colon as well. With neither a name nor a record, just the line break is left, and that
  // still paints.
  const Case cases[] = {
      {"Content-Type", "text/html", false, "Content-Type:text/html\n"},
      {"X-Empty", "", false, "X-Empty:\n"},
      {nullptr, "HTTP/1.1 200 OK", false, "HTTP/1.1 200 OK\n"},
      {"X-Null", nullptr, false, "X-Null:\n"},
      {nullptr, nullptr, true, "\n"},
  };
  Start();
  Send(EVT_KEY, AVK_SELECT);
  for (const Case &c : cases) {
    // The copy provides writable characters for the record and outlives the handler call below.
    std::string value = c.value ? c.value : "";
    GetLine line{c.value ? value.data() : nullptr, static_cast<int32_t>(value.size()), FALSE};
    const std::string before = Text();
    const size_t paints = Paints();
    web.Header(c.name, c.noRecord ? nullptr : &line);
    EXPECT_EQ(Text(), before + c.text) << c.text;
    EXPECT_EQ(Paints(), paints + 1) << c.text;
  }
}

// ---- the response ----

TEST(FetchAppCases, ResponseWithoutABodyEndsWithTheNoBodyNote) {
  struct Case {
    const char *what;
    int code;
    bool noBody, infoNull, noUtil, noReader;
    // Equal to code except when the response gives no information at all; then there is no code to
    // read and 0 is shown.
    int shownCode;
    bool utilUsed;
  };
  const Case cases[] = {
      {"no body", 200, true, false, false, false, 200, false},
      {"negative code, no body", -3, true, false, false, false, -3, false},
      {"no source utilities", 404, false, false, true, false, 404, false},
      {"no line reader", 500, false, false, false, true, 500, true},
      {"no information", 200, false, true, false, false, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.reader.Script({{IGETLINE_END, ""}});
    // Built with no reader to hand out, this double answers GetLineFromSource with EFAILED. That
    // differs from noUtil, where the utilities object itself is refused.
    dbl::SourceUtilDouble decliner(nullptr);
    dbl::SourceUtilDouble &u = c.noReader ? decliner : r.util;
    if (c.noReader) r.p.shell.Provide(AEECLSID_SOURCEUTIL, decliner);
    if (c.noUtil) r.p.shell.Deny(AEECLSID_SOURCEUTIL);
    r.resp.info.nCode = c.code;
    r.resp.info.pisMessage = c.noBody ? nullptr : &gBody;
    r.resp.infoNull = c.infoNull;
    r.Start();
    ASSERT_TRUE(r.Send(EVT_KEY, AVK_SELECT));
    const size_t paints = r.Paints();
    ASSERT_TRUE(r.web.Deliver(r.resp));

    EXPECT_EQ(r.Text(), kPrompt + Message(c.shownCode) + "** no response\n");
    // One paint for the response message and one for the note that no body follows.
    EXPECT_EQ(r.Paints(), paints + 2);
    EXPECT_EQ(r.App()->response, nullptr);
    EXPECT_EQ(r.App()->lineReader, nullptr);
    EXPECT_EQ(r.resp.Refs(), 0u);
    EXPECT_EQ(r.resp.ReleaseCalls(), 1);
    // Once obtained, the utilities must be released even if they made no reader. In the other rows
    // they are not obtained, so there is nothing to release.
    EXPECT_EQ(u.ReleaseCalls(), c.utilUsed ? 1 : 0);
    EXPECT_EQ(r.reader.AddRefCalls() + r.reader.ReleaseCalls(), 0);
    EXPECT_FALSE(r.queue.Waiting());
    EXPECT_EQ(r.web.Refs(), 1u);  // the client stays for the next fetch
    EXPECT_TRUE(r.StopAndRelease());
  }
}

// The body is read whatever the code says, a failure's code too.
TEST_F(FetchAppTest, ANegativeCodeWithABodyShowsTheCodeThenTheBody) {
  resp.info.nCode = WEBCODE_MALFORMED;
  StartAndRespond({{IGETLINE_LINE, "what came"}, {IGETLINE_END, ""}});
  ReadToEnd();
  EXPECT_EQ(Text(), kPrompt + Message(WEBCODE_MALFORMED) + "what came\n\n\n** end\n");
  EXPECT_EQ(App()->response, nullptr);
  EXPECT_EQ(App()->lineReader, nullptr);
  EXPECT_EQ(resp.Refs(), 0u);
  EXPECT_EQ(reader.Refs(), 0u);
  EXPECT_TRUE(StopAndRelease());
}

// A client that runs the callback with no response stored: code 0, no body.
TEST_F(FetchAppTest, ANullResponseIsShownAsCodeZeroWithNoBody) {
  Start();
  ASSERT_TRUE(Send(EVT_KEY, AVK_SELECT));
  ASSERT_EQ(web.Requests().size(), 1u);
  *web.Requests().back().slot = nullptr;
  // The queue is run directly because Deliver would fill the slot with a response first.
  ASSERT_TRUE(queue.Run());
  EXPECT_EQ(Text(), kPrompt + Message(0) + "** no response\n");
  EXPECT_EQ(dbl::Log().Count("IWebResp.GetInfo"), 0);
  EXPECT_EQ(App()->response, nullptr);
  EXPECT_FALSE(queue.Waiting());
  EXPECT_TRUE(StopAndRelease());
}

TEST_F(FetchAppTest, ResponseMessageIsShownBeforeTheBodyIsOpened) {
  resp.info.nCode = -2147483647 - 1;
  // A wait stops the reading step at its first call, so the text and paint count below show the
  // response message alone.
  reader.Script({{IGETLINE_WAIT, nullptr}});
  Start();
  Send(EVT_KEY, AVK_SELECT);
  const size_t paints = Paints();
  const size_t mark = dbl::Log().Entries().size();
  ASSERT_TRUE(web.Deliver(resp));
  EXPECT_EQ(Text(), kPrompt + Message(-2147483647 - 1));
  EXPECT_EQ(Paints(), paints + 1);
  // The paint comes before the source utilities are asked for.
  std::vector<std::string> after(dbl::Log().Entries().begin() + mark, dbl::Log().Entries().end());
  auto at = [&](const std::string &e) {
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] == e) return static_cast<int>(i);
    // The -1 for a missing entry would pass the "less than" check below, so the paint is first
    // required to be present.
    return -1;
  };
  ASSERT_GE(at("IDisplay.UpdateEx"), 0);
  EXPECT_LT(at("IDisplay.UpdateEx"), at("ISourceUtil.GetLineFromSource"));
  EXPECT_EQ(util.source, &gBody);
  EXPECT_EQ(util.bufSize, 1100);
  // The utilities serve just to make the reader and are given back at once; the reader keeps its
  // own reference until the body ends.
  EXPECT_EQ(util.ReleaseCalls(), 1);
  EXPECT_EQ(App()->lineReader, reader.Iface());
  EXPECT_EQ(reader.Refs(), 1u);
}

// ---- reading the body ----

TEST_F(FetchAppTest, BodyIsReadOneLinePerRunAndEndsWithTheEndNote) {
  StartAndRespond({{IGETLINE_WAIT, nullptr},
                   {IGETLINE_LINE, "first"},
                   {IGETLINE_LINE, "second"},
                   {IGETLINE_END, ""}});
  const std::string head = kPrompt + Message(200);
  // Waiting for data: nothing appended, the reader holds the callback naming the reading step.
  EXPECT_EQ(Text(), head);
  // A wait hands the callback over through Peekable, while a line that was read hands it over
  // through Readable, so the two counts tell the cases apart.
  EXPECT_EQ(dbl::Log().Count("IGetLine.Peekable"), 1);
  EXPECT_EQ(queue.Holder(), "IGetLine");
  const PFNNOTIFY readStep = App()->callback.pfnNotify;
  EXPECT_EQ(App()->callback.pNotifyData, App());
  const size_t paints = Paints();

  ASSERT_TRUE(queue.Run());  // more data: the first line
  EXPECT_EQ(Text(), head + "first\n");
  EXPECT_EQ(dbl::Log().Count("IGetLine.Readable"), 1);
  EXPECT_EQ(App()->callback.pfnNotify, readStep);
  EXPECT_EQ(App()->callback.pNotifyData, App());
  ASSERT_TRUE(queue.Run());
  EXPECT_EQ(Text(), head + "first\nsecond\n");
  EXPECT_EQ(dbl::Log().Count("IGetLine.Readable"), 2);
  EXPECT_EQ(Paints(), paints);  // no paint per line
  ASSERT_TRUE(queue.Run());

  EXPECT_EQ(Text(), head + "first\nsecond\n\n\n** end\n");
  EXPECT_EQ(Paints(), paints + 1);
  EXPECT_FALSE(queue.Waiting());
  // One call each for the wait, the two lines and the end. Every reading step asks exactly once,
  // and nothing is read after the end.
  EXPECT_EQ(dbl::Log().Count("IGetLine.GetLine"), 4);
  EXPECT_EQ(reader.Modes(), (std::vector<int>{3, 3, 3, 3}));
  EXPECT_EQ(App()->lineReader, nullptr);
  EXPECT_EQ(App()->response, nullptr);
  EXPECT_EQ(reader.Refs(), 0u);
  EXPECT_EQ(resp.Refs(), 0u);
}

TEST_F(FetchAppTest, TheCallbackNamesTheResponseStepThenTheReadingStep) {
  reader.Script({{IGETLINE_WAIT, nullptr}, {IGETLINE_END, ""}});
  Start();
  Send(EVT_KEY, AVK_SELECT);
  // The step functions cannot be named from here, so the test compares the stored pointers before
  // and after the delivery.
  const PFNNOTIFY onResponse = App()->callback.pfnNotify;
  ASSERT_TRUE(web.Deliver(resp));
  EXPECT_NE(App()->callback.pfnNotify, onResponse);
  EXPECT_EQ(App()->callback.pNotifyData, App());
  // Running what the reader holds reads again.
  ASSERT_TRUE(queue.Run());
  // One read happened inside Deliver and met the wait; the second comes from this run.
  EXPECT_EQ(dbl::Log().Count("IGetLine.GetLine"), 2);
}

TEST(FetchAppCases, BodyScriptsGiveTheirExactText) {
  struct Case {
    const char *what;
    std::vector<Step> script;
    std::string body;
    int peekables, readables;
  };
  // A line adds its text and a line break, and so does the text that comes with an end or an
  // error, followed by a blank line and the note: "bad" on an error gives "bad\n\n** error\n".
  // Results 7 and 100000 show that any positive value is taken as a line.
  const Case cases[] = {
      {"a line, then an error",
       {{IGETLINE_LINE, "only"}, {IGETLINE_ERROR, "bad"}},
       "only\nbad\n\n** error\n",
       0,
       1},
      {"an error at once", {{IGETLINE_ERROR, ""}}, "\n\n** error\n", 0, 0},
      {"an empty body", {{IGETLINE_END, ""}}, "\n\n** end\n", 0, 0},
      {"other positive results are lines",
       {{IGETLINE_PIECE, "a"}, {7, "b"}, {100000, "c"}, {IGETLINE_END, "tail"}},
       "a\nb\nc\ntail\n\n** end\n",
       0,
       3},
      {"waits between lines",
       {{IGETLINE_WAIT, nullptr},
        {IGETLINE_LINE, "x"},
        {IGETLINE_WAIT, nullptr},
        {IGETLINE_END, ""}},
       "x\n\n\n** end\n",
       2,
       1},
      {"NULL texts are logged as empty",
       {{IGETLINE_LINE, nullptr}, {IGETLINE_END, nullptr}},
       "\n\n\n** end\n",
       0,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.reader.Script(c.script);
    r.Start();
    ASSERT_TRUE(r.Send(EVT_KEY, AVK_SELECT));
    const size_t paints = r.Paints();
    ASSERT_TRUE(r.web.Deliver(r.resp));
    r.ReadToEnd();
    EXPECT_EQ(r.Text(), kPrompt + Message(200) + c.body);
    EXPECT_EQ(r.Paints(), paints + 2);  // the response message, then the end of the body
    EXPECT_EQ(dbl::Log().Count("IGetLine.Peekable"), c.peekables);
    EXPECT_EQ(dbl::Log().Count("IGetLine.Readable"), c.readables);
    // The reader logs a read beyond its script under this separate name, so zero proves that the
    // applet stopped at the end or the error.
    EXPECT_EQ(dbl::Log().Count("IGetLine.GetLine past the script"), 0);
    EXPECT_EQ(r.App()->lineReader, nullptr);
    EXPECT_EQ(r.App()->response, nullptr);
    EXPECT_EQ(r.reader.Refs(), 0u);
    EXPECT_EQ(r.resp.Refs(), 0u);
    EXPECT_TRUE(r.StopAndRelease());
  }
}

TEST_F(FetchAppTest, EndOfFetchReleasesReaderThenResponseAndKeepsTheClient) {
  StartAndRespond({{IGETLINE_LINE, "l"}, {IGETLINE_END, ""}});
  dbl::Log().Clear();
  ReadToEnd();
  // No cancel appears, because the callback has just run and is not queued any more.
  EXPECT_EQ(Releases(), (std::vector<std::string>{"IGetLine.Release", "IWebResp.Release"}));
  EXPECT_EQ(web.Refs(), 1u);
  EXPECT_EQ(App()->web, web.Iface());
}

TEST_F(FetchAppTest, ASecondFetchStartsFromIdle) {
  StartAndRespond({{IGETLINE_LINE, "one"}, {IGETLINE_END, ""}});
  ReadToEnd();
  ASSERT_EQ(App()->response, nullptr);
  ASSERT_EQ(App()->lineReader, nullptr);

  reader.Script({{IGETLINE_LINE, "two"}, {IGETLINE_END, ""}});
  const std::string first = Text();
  dbl::Log().Clear();
  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  // After a finished fetch there is no queued callback, reader or response, so the request is the
  // only entry. A leftover from the first fetch would show up before it.
  EXPECT_EQ(Releases(), (std::vector<std::string>{"IWeb.GetResponse"}));  // nothing to end
  ASSERT_EQ(web.Requests().size(), 2u);
  ASSERT_TRUE(web.Deliver(resp));
  ReadToEnd();
  EXPECT_EQ(Text(), first + Message(200) + "two\n\n\n** end\n");
  EXPECT_EQ(web.AddOpts().size(), 1u);
  EXPECT_EQ(resp.Refs(), 0u);
  EXPECT_EQ(reader.Refs(), 0u);
}

// ---- stop, suspend and select end a running fetch ----

TEST_F(FetchAppTest, StopWhileTheResponseIsAwaitedCancelsBeforeReleasingTheClient) {
  Start();
  Send(EVT_KEY, AVK_SELECT);
  dbl::Log().Clear();
  EXPECT_TRUE(Send(EVT_APP_STOP));
  // The cancel has to come first: a callback still queued with the client would otherwise run
  // later on an applet that has already given everything back.
  EXPECT_EQ(dbl::Log().Only({"AEECallback.Cancel", "IWeb.Release", "helpers.FREE"}),
            (std::vector<std::string>{"AEECallback.Cancel", "IWeb.Release", "helpers.FREE"}));
  EXPECT_FALSE(web.Deliver(resp));  // withdrawn: the response step never runs
  EXPECT_EQ(resp.Refs(), 0u);
  EXPECT_EQ(dbl::Log().Count("IWebResp.GetInfo"), 0);
}

TEST_F(FetchAppTest, SuspendWhileTheResponseIsAwaitedCancelsAndNotesItself) {
  Start();
  Send(EVT_KEY, AVK_SELECT);
  dbl::Log().Clear();
  EXPECT_TRUE(Send(EVT_APP_SUSPEND));
  // Frees are left out of this list because suspend, unlike stop, also appends text to the log.
  EXPECT_EQ(dbl::Log().Only({"AEECallback.Cancel", "IWeb.Release"}),
            (std::vector<std::string>{"AEECallback.Cancel", "IWeb.Release"}));
  EXPECT_FALSE(web.Deliver(resp));  // withdrawn: the response step never runs
  EXPECT_EQ(Text(), kPrompt + "*** suspended!\n");
  EXPECT_EQ(App()->web, nullptr);
  EXPECT_EQ(resp.Refs(), 0u);
  EXPECT_TRUE(StopAndRelease());
}

TEST(FetchAppCases, StopOrSuspendWhileReadingEndsTheFetchInOrder) {
  struct Case {
    const char *what;
    AEEEvent evt;
    Step pending;  // the step that leaves the callback with the reader
    std::vector<std::string> order;
    std::string note;
  };
  // The order is the same in each row: withdraw the callback, then release the reader, the
  // response it reads from, and last the client. Stop goes on to free the log, while suspend keeps
  // it and adds its note.
  const Case cases[] = {
      {"stop while waiting for data",
       EVT_APP_STOP,
       {IGETLINE_WAIT, nullptr},
       {"AEECallback.Cancel", "IGetLine.Release", "IWebResp.Release", "IWeb.Release",
        "helpers.FREE"},
       ""},
      {"stop between lines",
       EVT_APP_STOP,
       {IGETLINE_LINE, "l"},
       {"AEECallback.Cancel", "IGetLine.Release", "IWebResp.Release", "IWeb.Release",
        "helpers.FREE"},
       ""},
      {"suspend while waiting for data",
       EVT_APP_SUSPEND,
       {IGETLINE_WAIT, nullptr},
       {"AEECallback.Cancel", "IGetLine.Release", "IWebResp.Release", "IWeb.Release"},
       "*** suspended!\n"},
      {"suspend between lines",
       EVT_APP_SUSPEND,
       {IGETLINE_LINE, "l"},
       {"AEECallback.Cancel", "IGetLine.Release", "IWebResp.Release", "IWeb.Release"},
       "l\n*** suspended!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    // The second step would put "never read" into the log if the reading went on after the event.
    r.StartAndRespond({c.pending, {IGETLINE_END, "never read"}});
    ASSERT_TRUE(r.queue.Waiting());
    const size_t paints = r.Paints();
    dbl::Log().Clear();

    EXPECT_TRUE(r.Send(c.evt));
    // Stop appends nothing, so its one FREE is the log's buffer, after the client.
    if (c.evt == EVT_APP_STOP) {
      EXPECT_EQ(dbl::Log().Only({"AEECallback.Cancel", "IGetLine.Release", "IWebResp.Release",
                                 "IWeb.Release", "helpers.FREE"}),
                c.order);
    } else {
      EXPECT_EQ(Rig::Releases(), c.order);
    }
    EXPECT_FALSE(r.queue.Waiting());
    EXPECT_EQ(r.reader.Refs(), 0u);
    EXPECT_EQ(r.resp.Refs(), 0u);
    EXPECT_EQ(r.web.Refs(), 0u);
    EXPECT_EQ(r.Paints(), paints);
    if (c.evt == EVT_APP_SUSPEND) {
      // No end note for the cut-off fetch; the suspend note follows what was read.
      EXPECT_EQ(r.App()->lineReader, nullptr);
      EXPECT_EQ(r.App()->response, nullptr);
      EXPECT_EQ(r.Text(), kPrompt + Message(200) + c.note);
      EXPECT_TRUE(r.StopAndRelease());
    } else {
      // The row has already sent the stop, so the applet is released directly; StopAndRelease
      // would send a second one.
      IAPPLET_Release(r.applet);
      r.applet = nullptr;
      EXPECT_EQ(r.p.helpers.LiveBlocks(), 0u);
    }
  }
}

TEST_F(FetchAppTest, SelectWhileAwaitingTheResponseRestarts) {
  Start();
  Send(EVT_KEY, AVK_SELECT);
  dbl::Log().Clear();
  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  // Both requests use the same callback record, so it must be withdrawn from the first before it
  // is handed over again.
  EXPECT_EQ(Releases(), (std::vector<std::string>{"AEECallback.Cancel", "IWeb.GetResponse"}));
  EXPECT_EQ(web.Requests().size(), 2u);
  EXPECT_EQ(queue.Holder(), "IWeb");
}

TEST_F(FetchAppTest, SelectWhileReadingEndsThatFetchBeforeTheNewRequest) {
  StartAndRespond({{IGETLINE_LINE, "old"}, {IGETLINE_END, "never read"}});
  dbl::Log().Clear();
  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  EXPECT_EQ(Releases(), (std::vector<std::string>{"AEECallback.Cancel", "IGetLine.Release",
                                                  "IWebResp.Release", "IWeb.GetResponse"}));
  // The slot is empty again although a new request is out, since the old response was released and
  // the next one has not arrived.
  EXPECT_EQ(App()->response, nullptr);
  EXPECT_EQ(App()->lineReader, nullptr);
  EXPECT_EQ(resp.Refs(), 0u);
  EXPECT_EQ(reader.Refs(), 0u);

  // The new fetch runs from the start with a fresh reader.
  const std::string before = Text();
  reader.Script({{IGETLINE_LINE, "new"}, {IGETLINE_END, ""}});
  ASSERT_TRUE(web.Deliver(resp));
  ReadToEnd();
  EXPECT_EQ(Text(), before + Message(200) + "new\n\n\n** end\n");
  EXPECT_EQ(resp.Refs(), 0u);
  EXPECT_EQ(reader.Refs(), 0u);
}

TEST_F(FetchAppTest, SelectWithoutAClientTriesForOneFirst) {
  // One entry for each request in turn: start gets web, resume and the first select are denied,
  // and the second select gets web2.
  webs = {&web, nullptr, nullptr, &web2};
  Start();
  Send(EVT_APP_SUSPEND);
  EXPECT_FALSE(Send(EVT_APP_RESUME));
  const size_t paints = Paints();
  const std::string text = Text();

  // Still none: the key is taken and nothing else happens.
  dbl::Log().Clear();
  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  // Compared with the whole log, not a filtered part, so the attempt to get a client must be the
  // only call that the key causes.
  EXPECT_EQ(dbl::Log().Entries(), (std::vector<std::string>{"IShell.CreateInstance"}));
  EXPECT_EQ(App()->web, nullptr);
  EXPECT_EQ(Paints(), paints);
  EXPECT_EQ(Text(), text);

  // Now one is had: it gets the time-out and carries the request.
  EXPECT_TRUE(Send(EVT_KEY, AVK_SELECT));
  EXPECT_EQ(App()->web, web2.Iface());
  ASSERT_EQ(web2.AddOpts().size(), 1u);
  EXPECT_EQ(web2.AddOpts()[0][0].nId, WEBOPT_CONNECTTIMEOUT);
  EXPECT_EQ(reinterpret_cast<intptr_t>(web2.AddOpts()[0][0].pVal), 10000);
  ASSERT_EQ(web2.Requests().size(), 1u);
  EXPECT_EQ(web2.Requests()[0].url, PELLMOOR_URL);
  EXPECT_EQ(web.Requests().size(), 0u);
}

}  // namespace
