// A window that cannot be opened names the display and why: each display name
// against a folder of sockets the test makes, one listening, one not.
#include "window/displayname.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A folder with X5 listening and X6 a socket file nobody listens on.
class DisplaySockets : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/displaynameXXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
    listening = bound(dir + "/X5", true);
    closedFd = bound(dir + "/X6", false);
    ::close(closedFd);  // the file stays, nothing listens
    closedFd = -1;
  }
  void TearDown() override {
    if (listening >= 0) ::close(listening);
    std::filesystem::remove_all(dir);
  }
  static int bound(const std::string& path, bool listen) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    if (listen) {
      EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
  }
  std::string dir;
  int listening = -1, closedFd = -1;
};

TEST_F(DisplaySockets, EachX11DisplayNameIsProbedAtItsSocket) {
  struct Case {
    std::string display;
    std::string problem;  // "" when nothing stands in the way
  };
  const Case cases[] = {
      {":5", ""},
      {":5.0", ""},
      {"unix:5", ""},
      {":6", "no X server at " + dir + "/X6 (connection refused)"},
      {":7", "no X server at " + dir + "/X7 (no such file or directory)"},
      {"otherhost:0", ""},  // another host is not probed
      {"nonsense", "not a display name (:N or HOST:N)"},
      {":", "not a display name (:N or HOST:N)"},
      {":x", "not a display name (:N or HOST:N)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim::x11DisplayProblem(c.display, dir), c.problem) << c.display;
}

TEST_F(DisplaySockets, AWaylandDisplayIsASocketInTheRuntimeFolder) {
  EXPECT_EQ(sim::waylandDisplayProblem("X5", dir.c_str()), "");
  EXPECT_EQ(sim::waylandDisplayProblem(dir + "/X5", nullptr), "");
  EXPECT_EQ(sim::waylandDisplayProblem("wayland-9", dir.c_str()),
            "no compositor at " + dir + "/wayland-9 (no such file or directory)");
  EXPECT_EQ(sim::waylandDisplayProblem("wayland-9", nullptr), "XDG_RUNTIME_DIR is not set");
}

TEST_F(DisplaySockets, TheMessageNamesEachDisplayTriedAndWhy) {
  // Against the real socket folder: a display number no server uses.
  const std::string noServer = ":9871";
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X9871"));
  EXPECT_EQ(sim::displayFailure(noServer.c_str(), nullptr, nullptr, "x11 not available"),
            "cannot open X display ':9871' (DISPLAY): no X server at /tmp/.X11-unix/X9871 (no "
            "such file or directory)");
  EXPECT_EQ(sim::displayFailure("far:0", nullptr, nullptr, "x11 not available"),
            "cannot open X display 'far:0' (DISPLAY): the window library said: x11 not "
            "available");
  EXPECT_EQ(sim::displayFailure(noServer.c_str(), "X5", dir.c_str(), "x11 not available"),
            "cannot open Wayland display 'X5' (WAYLAND_DISPLAY): the window library said: "
            "x11 not available; nor X display ':9871' (DISPLAY): no X server at "
            "/tmp/.X11-unix/X9871 (no such file or directory)");
  EXPECT_EQ(sim::displayFailure("", nullptr, nullptr, "whatever"),
            "no display to open a window on: neither DISPLAY nor WAYLAND_DISPLAY is set");
}

}  // namespace
