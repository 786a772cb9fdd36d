// An X server of the test's own (Xvfb) for the window tests that need a real
// X display; the others use SDL's offscreen driver.
#pragma once

#include <sys/types.h>

#include <string>

namespace e2e {

// What a server started with -displayfd writes: its display number and a
// newline, in as many writes as it likes. Read to the newline (or the end):
// a pipe closed after the first write kills a server that has not finished
// (it cannot write the rest, and gives up). Empty when nothing came.
std::string readDisplayNumber(int fd);

// program is an executable found on PATH.
bool onPath(const std::string& program);

class Xvfb {
 public:
  // Starts Xvfb on a display it picks itself, with one screen of that size
  // (WIDTHxHEIGHTxDEPTH); display() is empty when it could not.
  explicit Xvfb(const std::string& screen = "800x700x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }
  // The display's socket takes a connection (a loaded machine may be slow to
  // have it listen), tried until it does or 20 s have gone.
  bool takesConnections() const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace e2e
