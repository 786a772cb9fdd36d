// The recorder: each action a scenario line, the pauses between them as sleep,
// quick typing as one type line, and nothing after a stop.
#include "script/recorder.h"

#include <gtest/gtest.h>

#include <string>

#include "aee_types.h"
#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = sim::Recorder::Clock;

TEST(Recorder, WritesActionsWithThePausesBetweenThem) {
  e2e::TempDir dir;
  const std::string file = dir.file("rec.scenario");
  const Clock::time_point t0 = Clock::now();
  {
    sim::Recorder r;
    std::string why;
    ASSERT_TRUE(r.open(file, "two\nlines", t0, &why)) << why;
    r.key(AVK_SELECT, t0 + 250ms);
    r.key(AVK_0 + 2, t0 + 250ms);  // no pause, no sleep
    // Typed within the run's gap: one line; its span goes into the next pause.
    int i = 0;
    for (char16_t c : std::u16string(u"a\"b\\日\n")) r.typed(c, t0 + 300ms + 10ms * i++);
    r.typed(u'z', t0 + 900ms);    // a pause of its own
    r.typed(0xD83D, t0 + 900ms);  // a surrogate half: only as a raw event
    r.suspend(t0 + 1000ms);
    r.resume(t0 + 1500ms);
    r.stop(t0 + 1600ms);
    r.key(AVK_DOWN, t0 + 2000ms);  // after the stop: not recorded
    r.finish(t0 + 3000ms);
    EXPECT_TRUE(r.finished());
  }
  EXPECT_EQ(e2e::readFile(file),
            "# two\n# lines\n"
            "sleep 250\nkey select\nkey 2\n"
            "sleep 50\ntype \"a\\\"b\\\\日\\n\"\n"
            "sleep 600\ntype \"z\"\nevent 0x0101 0xD83D\n"
            "sleep 100\nsuspend\n"
            "sleep 500\nresume\n"
            "sleep 100\nstop\n");
}

TEST(Recorder, FinishWritesTheLastPauseAndAFileItCannotWriteIsSaid) {
  e2e::TempDir dir;
  const Clock::time_point t0 = Clock::now();
  sim::Recorder r;
  std::string why;
  ASSERT_TRUE(r.open(dir.file("r.scenario"), "h", t0, &why)) << why;
  r.typed(u'x', t0 + 5ms);
  r.finish(t0 + 1234ms);
  EXPECT_EQ(e2e::readFile(dir.file("r.scenario")), "# h\nsleep 5\ntype \"x\"\nsleep 1229\n");

  sim::Recorder bad;
  EXPECT_FALSE(bad.open(dir.file("no/such/folder/r.scenario"), "h", t0, &why));
  EXPECT_NE(why.find("no/such/folder/r.scenario"), std::string::npos) << why;
}

}  // namespace
