// demo_httpd PORT DIR|--page|--lines BYTES: a page server on 127.0.0.1 for the
// demo and the benchmarks, running until it is killed. PORT 0 picks a free
// port and prints it. --lines serves BYTES of 80-byte text lines at /.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_httpd.h"

namespace {

// Serves one in-memory page or the files of a directory through a single handler lambda. main
// checks its arguments, builds the page before the server starts, prints the bound port and then
// sleeps until a signal sets g_stop. Leaving the try block destroys the server, which joins its
// threads while the page they read still exists.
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
  // Any ".." gets a 404, so a request cannot climb out of dir with it; a plain name such as /a..b
  // is turned away too.
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos)
    return testhttpd::Response::http(404, "not found\n");
  if (path == "/") path = "/index.html";
  std::ifstream f(dir + path, std::ios::binary);
  if (!f) return testhttpd::Response::http(404, "not found\n");
  std::ostringstream body;
  body << f.rdbuf();
  return testhttpd::Response::http(200, body.str(), "Content-Type: text/html\r\n");
}

// BYTES of numbered 80-byte lines (79 characters and a line feed); the last
// line is cut where the size ends.
std::string linesPage(size_t bytes) {
  std::string page;
  // The loop can overshoot by up to 79 bytes before the cut, and the spare 80 cover that without a
  // reallocation.
  page.reserve(bytes + 80);
  for (size_t n = 0; page.size() < bytes; ++n) {
    std::string line = "line " + std::to_string(n) + " ";
    while (line.size() < 79) line += static_cast<char>('a' + line.size() % 26);
    page += line + "\n";
  }
  page.resize(bytes);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  const bool lines = argc == 4 && std::string(argv[2]) == "--lines";
  if (argc != 3 && !lines) {
    std::fprintf(stderr, "usage: demo_httpd PORT DIR|--page|--lines BYTES\n");
    return 2;
  }
  char* end = nullptr;
  long port = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "demo_httpd: bad port '%s'\n", argv[1]);
    return 2;
  }
  std::string what = argv[2];
  std::string page = kPage;
  if (lines) {
    char* sizeEnd = nullptr;
    unsigned long long bytes = std::strtoull(argv[3], &sizeEnd, 10);
    if (*argv[3] == '\0' || *sizeEnd != '\0' || bytes > (1ull << 32)) {
      std::fprintf(stderr, "demo_httpd: bad size '%s' (bytes, up to 4 GiB)\n", argv[3]);
      return 2;
    }
    page = linesPage(static_cast<size_t>(bytes));
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  try {
    // page, up to 4 GiB, is captured by reference and not copied into the handler, so it must stay
    // declared outside the try block to outlive the server.
    testhttpd::Server server(
        [what, &page, lines](const testhttpd::Request& req) {
          const char* type = lines ? "Content-Type: text/plain\r\n" : "Content-Type: text/html\r\n";
          if (what == "--page" || lines)
            return req.path() == "/" ? testhttpd::Response::http(200, page, type)
                                     : testhttpd::Response::http(404, "not found\n");
          return fromDir(what, req);
        },
        static_cast<int>(port));
    std::printf("%d\n", server.port());
    // Into a pipe stdout is fully buffered; without the flush a script waiting for the port would
    // see nothing while the server runs.
    std::fflush(stdout);
    while (!g_stop) pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_httpd: %s\n", e.what());
    return 1;
  }
  return 0;
}
