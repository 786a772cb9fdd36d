// A scripted HTTP server on 127.0.0.1 for the web tests: it answers each
// request with raw bytes chosen by path and records what it was sent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttpd {

// What the server sends on one connection, byte for byte.
struct Response {
  std::vector<std::string> chunks;  // sent in order
  int delayMs = 0;                  // pause before every chunk but the first
  bool reset = false;               // after the chunks, reset (RST) instead of closing
  size_t repeatLast = 0;            // then the last chunk this many times more: a long body

  // "HTTP/1.1 <status>", Content-Length (unless chunked or no body), Connection: close.
  static Response http(int status, const std::string& body, const std::string& extraHeaders = "");
  // The same head, then each body line as its own chunk, delayMs apart.
  static Response slowLines(const std::vector<std::string>& lines, int delayMs);
  // A chunked body: one chunk of the transfer coding per piece.
  static Response chunked(const std::vector<std::string>& pieces);
  // Anything at all, sent as is.
  static Response raw(const std::string& bytes);
};

struct Request {
  std::string line;  // "GET / HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string path() const;  // the request target without its query
  // Some header of this name (case-insensitive) has exactly this value.
  bool has(const std::string& name, const std::string& value) const;
  size_t count(const std::string& name) const;
};

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  // port 0 binds a free port.
  explicit Server(Handler handler, int port = 0);
  // Answers by path; any other path gets a 404.
  explicit Server(std::map<std::string, Response> routes);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<Request> requests() const;
  // Waits up to timeout for n requests to have been recorded.
  bool waitRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Connections whose response was sent completely, or cut by the client.
  size_t finishedConnections() const;
  bool waitFinished(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void acceptLoop();
  void serve(int fd);
  bool pause(int ms);  // false once the server stops

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> clients_;
  size_t finished_ = 0;
};

// A listener on 127.0.0.1 that never accepts, its queue filled: a further
// connect hangs, as to a host that drops every SYN, while nothing leaves the
// loopback. Only a client's connect time-out ends such a request.
class StuckListener {
 public:
  StuckListener();
  ~StuckListener();
  StuckListener(const StuckListener&) = delete;
  StuckListener& operator=(const StuckListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
  std::vector<int> fillers_;
};

}  // namespace testhttpd
