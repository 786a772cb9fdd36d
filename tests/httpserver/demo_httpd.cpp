// demo_httpd PORT DIR|--page: a small page server on 127.0.0.1 for the demo,
// running until it is killed. PORT 0 picks a free port and prints it.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_httpd.h"

namespace {

const char kPage[] =
    "<html>\r\n"
    "<head><title>Pellmoor demo</title></head>\r\n"
    "<body>\r\n"
    "<p>Hello from the demo server.</p>\r\n"
    "<p>Each line of this page is one line of the log.</p>\r\n"
    "</body>\r\n"
    "</html>\r\n";

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

testhttpd::Response fromDir(const std::string& dir, const testhttpd::Request& req) {
  std::string path = req.path();
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos)
    return testhttpd::Response::http(404, "not found\n");
  if (path == "/") path = "/index.html";
  std::ifstream f(dir + path, std::ios::binary);
  if (!f) return testhttpd::Response::http(404, "not found\n");
  std::ostringstream body;
  body << f.rdbuf();
  return testhttpd::Response::http(200, body.str(), "Content-Type: text/html\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_httpd PORT DIR|--page\n");
    return 2;
  }
  char* end = nullptr;
  long port = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "demo_httpd: bad port '%s'\n", argv[1]);
    return 2;
  }
  std::string what = argv[2];
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  try {
    testhttpd::Server server(
        [what](const testhttpd::Request& req) {
          if (what == "--page")
            return req.path() == "/"
                       ? testhttpd::Response::http(200, kPage, "Content-Type: text/html\r\n")
                       : testhttpd::Response::http(404, "not found\n");
          return fromDir(what, req);
        },
        static_cast<int>(port));
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    while (!g_stop) pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_httpd: %s\n", e.what());
    return 1;
  }
  return 0;
}
