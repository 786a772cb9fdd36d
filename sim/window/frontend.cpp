// The window module's entry: the SDL window behind the front-end interface.
#include "window/frontend.h"

#include "window/window.h"

namespace {

// Forwards each front-end call to a window held by value, so the window lives exactly as long as
// this object.
class SdlFrontEnd : public sim::WindowFrontEnd {
 public:
  SdlFrontEnd(sim::App& app, const sim::WindowOptions& options) : window_(app, options) {}
  bool open(std::string* error) override { return window_.open(error); }
  bool step(std::chrono::milliseconds wait) override { return window_.step(wait); }
  void close() override { window_.close(); }

 private:
  sim::Window window_;
};

}  // namespace

// C linkage and default visibility keep the entry findable by its plain name.
extern "C" __attribute__((visibility("default"))) sim::WindowFrontEnd* handsetWindowCreate(
    sim::App& app, const sim::WindowOptions& options) {
  // The caller owns the result.
  return new SdlFrontEnd(app, options);
}
