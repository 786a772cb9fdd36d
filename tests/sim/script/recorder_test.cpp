// The recorder: each action a scenario line, the pauses between them as sleep,
// quick typing as one type line, the last frame expected (its PNG beside the
// recording), and nothing after a stop.
#include "script/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aee_types.h"
#include "display/screen.h"
#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = sim::Recorder::Clock;

// A drawn 3x2 frame, each pixel its own colour.
sim::Frame drawnFrame() {
  sim::Frame f;
  f.width = 3;
  f.height = 2;
  f.pixels = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF};
  f.serial = 7;
  return f;
}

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
    r.stop(t0 + 1600ms, drawnFrame());
    r.key(AVK_DOWN, t0 + 2000ms);  // after the stop: not recorded
    r.finish(t0 + 3000ms, sim::Frame{});
    EXPECT_EQ(r.error(), "");
    EXPECT_TRUE(r.finished());
  }
  EXPECT_EQ(e2e::readFile(file),
            "# two\n# lines\n"
            "sleep 250\nkey select\nkey 2\n"
            "sleep 50\ntype \"a\\\"b\\\\日\\n\"\n"
            "sleep 600\ntype \"z\"\nevent 0x0101 0xD83D\n"
            "sleep 100\nsuspend\n"
            "sleep 500\nresume\n"
            "sleep 100\n# the last frame, as the window showed it\n"
            "expect frame \"rec.png\"\nstop\n");
  e2e::Image golden;
  std::string why;
  ASSERT_TRUE(e2e::decodePng(dir.file("rec.png"), &golden, &why)) << why;
  EXPECT_EQ(golden.width, 3);
  EXPECT_EQ(golden.height, 2);
  EXPECT_TRUE(golden.pixels == drawnFrame().pixels);
}

TEST(Recorder, FinishWritesTheLastPauseAndAFileItCannotWriteIsSaid) {
  e2e::TempDir dir;
  const Clock::time_point t0 = Clock::now();
  sim::Recorder r;
  std::string why;
  ASSERT_TRUE(r.open(dir.file("r.scenario"), "h", t0, &why)) << why;
  r.typed(u'x', t0 + 5ms);
  r.finish(t0 + 1234ms, sim::Frame{});  // nothing drawn: nothing to expect
  EXPECT_EQ(e2e::readFile(dir.file("r.scenario")),
            "# h\nsleep 5\ntype \"x\"\nsleep 1229\n"
            "# the app drew nothing: no last frame to expect\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.png")));

  sim::Recorder bad;
  EXPECT_FALSE(bad.open(dir.file("no/such/folder/r.scenario"), "h", t0, &why));
  EXPECT_NE(why.find("no/such/folder/r.scenario"), std::string::npos) << why;
}

// The golden's name: the recording's with .png, and a golden that cannot be
// written is said (the recording is kept, saying so).
TEST(Recorder, TheLastFrameGoesBesideTheRecordingOrItsFailureIsSaid) {
  e2e::TempDir dir;
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* recording;
    const char* golden;
  };
  const Case cases[] = {{"s.scenario", "s.png"}, {"s", "s.png"}, {"s.png", "s.png.png"}};
  for (const Case& c : cases) {
    sim::Recorder r;
    std::string why;
    ASSERT_TRUE(r.open(dir.file(c.recording), "h", t0, &why)) << why;
    EXPECT_EQ(r.goldenPath(), dir.file(c.golden));
  }

  std::filesystem::create_directory(dir.file("taken.png"));  // where the PNG would go
  sim::Recorder r;
  std::string why;
  ASSERT_TRUE(r.open(dir.file("taken.scenario"), "h", t0, &why)) << why;
  r.finish(t0, drawnFrame());
  EXPECT_NE(r.error().find("cannot write the last frame " + dir.file("taken.png")),
            std::string::npos)
      << r.error();
  EXPECT_EQ(e2e::readFile(dir.file("taken.scenario")),
            "# h\n# the last frame could not be written (" + dir.file("taken.png") + ")\n");
}

}  // namespace
