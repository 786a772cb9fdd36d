// Probing a display's socket: a connect, at once closed, which tells "nothing
// listens there" from "a server answered, but would not have us".
#include "window/displayname.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace sim {

namespace {

// 0 when something accepts a connection at path (in the abstract namespace
// with a leading '@'), else the errno of the connect.
int connectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (path[0] == '@') addr.sun_path[0] = '\0';
  // Not blocking: a server whose queue is full is there all the same (EAGAIN).
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 ? 0 : errno;
  if (result == EAGAIN || result == EINPROGRESS) result = 0;
  ::close(fd);
  return result;
}

std::string errorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string x11DisplayProblem(const std::string& display, const std::string& socketDir) {
  const size_t colon = display.rfind(':');
  const std::string host = colon == std::string::npos ? "" : display.substr(0, colon);
  std::string number = colon == std::string::npos ? "" : display.substr(colon + 1);
  if (const size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
  if (colon == std::string::npos || number.empty() ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return "not a display name (:N or HOST:N)";
  if (!host.empty() && host != "unix") return "";
  const std::string path = socketDir + "/X" + number;
  const int error = connectUnix(path);
  if (error == 0) return "";
  // The X server listens in the abstract namespace too; either will do.
  if (connectUnix("@" + path) == 0) return "";
  return "no X server at " + path + " (" + errorText(error) + ")";
}

std::string waylandDisplayProblem(const std::string& name, const char* runtimeDir) {
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    if (runtimeDir == nullptr || *runtimeDir == '\0') return "XDG_RUNTIME_DIR is not set";
    path = std::string(runtimeDir) + "/" + name;
  }
  const int error = connectUnix(path);
  return error == 0 ? "" : "no compositor at " + path + " (" + errorText(error) + ")";
}

std::string displayFailure(const char* display, const char* wayland, const char* runtimeDir,
                           const std::string& libraryError) {
  const bool hasX11 = display != nullptr && *display != '\0';
  const bool hasWayland = wayland != nullptr && *wayland != '\0';
  if (!hasX11 && !hasWayland)
    return "no display to open a window on: neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string said;
  auto add = [&](const std::string& which, const std::string& problem) {
    said += (said.empty() ? "cannot open " : "; nor ") + which + ": " +
            (problem.empty() ? "the window library said: " + libraryError : problem);
  };
  if (hasWayland)
    add("Wayland display '" + std::string(wayland) + "' (WAYLAND_DISPLAY)",
        waylandDisplayProblem(wayland, runtimeDir));
  if (hasX11) add("X display '" + std::string(display) + "' (DISPLAY)", x11DisplayProblem(display));
  return said;
}

}  // namespace sim
