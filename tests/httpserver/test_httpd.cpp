// The scripted test server: one thread accepts on 127.0.0.1, one thread per
// connection reads the request head and plays the chosen response.
#include "test_httpd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace testhttpd {

namespace {

// Turns prepared Response values into bytes on a loopback socket and keeps what the clients sent.
// The Response builders compose heads and bodies up front; acceptLoop starts a thread per
// connection, in which serve parses the head, records the request, calls the handler and sends the
// chunks. mu_ guards the recorded requests, the client descriptors, the workers and the finished
// count, while cv_ wakes both waiting tests and delayed sends. The destructor ends the acceptor
// first, so that no new worker can appear while it stops the others.
std::string head(int status, const std::string& extra) {
  const char* reason = status == 200   ? "OK"
                       : status == 204 ? "No Content"
                       : status == 301 ? "Moved Permanently"
                       : status == 302 ? "Found"
                       : status == 304 ? "Not Modified"
                       : status == 404 ? "Not Found"
                                       : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra;
}

}  // namespace

Response Response::http(int status, const std::string& body, const std::string& extraHeaders) {
  std::string h = head(status, extraHeaders);
  if (status != 204 && status != 304)
    h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  h += "Connection: close\r\n\r\n";
  return Response{{h + body}};
}

Response Response::slowLines(const std::vector<std::string>& lines, int delayMs) {
  Response r;
  // No length is announced, so the body ends for the client where the connection closes.
  r.chunks.push_back(head(200, "Content-Type: text/plain\r\n") + "Connection: close\r\n\r\n");
  for (const std::string& l : lines) r.chunks.push_back(l);
  r.delayMs = delayMs;
  return r;
}

Response Response::chunked(const std::vector<std::string>& pieces) {
  std::string s = head(200, "Transfer-Encoding: chunked\r\n") + "Connection: close\r\n\r\n";
  char size[32];
  for (const std::string& p : pieces) {
    // The size goes out in hexadecimal: a piece of 26 bytes gets 1a. An empty piece would write
    // size 0, which marks the end of the body, so pieces must not be empty.
    std::snprintf(size, sizeof size, "%zx\r\n", p.size());
    s += size + p + "\r\n";
  }
  s += "0\r\n\r\n";
  return Response{{s}};
}

Response Response::raw(const std::string& bytes) { return Response{{bytes}}; }

std::string Request::path() const {
  // "GET /a?x=1 HTTP/1.1" gives the target /a?x=1 and the path /a. Without a second space the
  // target runs to the end of the line.
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return "";
  size_t end = line.find(' ', sp + 1);
  std::string target = line.substr(sp + 1, end == std::string::npos ? end : end - sp - 1);
  return target.substr(0, target.find('?'));
}

bool Request::has(const std::string& name, const std::string& value) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return strcasecmp(h.first.c_str(), name.c_str()) == 0 && h.second == value;
  });
}

size_t Request::count(const std::string& name) const {
  return std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return strcasecmp(h.first.c_str(), name.c_str()) == 0;
  });
}

Server::Server(Handler handler, int port) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("test_httpd: socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel chose when 0 was asked for.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // A constructor that throws gets no destructor call, so the socket has to be closed here.
    close(listenFd_);
    throw std::runtime_error("test_httpd: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Server::Server(std::map<std::string, Response> routes)
    : Server([routes = std::move(routes)](const Request& r) {
        auto it = routes.find(r.path());
        return it != routes.end() ? it->second : Response::http(404, "not found\n");
      }) {}

Server::~Server() {
  stopping_ = true;
  // Wakes the acceptor out of accept4, which could otherwise block the join for good.
  shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : clients_) shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without mu_ held, because serve locks it once more at
    // its end.
    workers.swap(workers_);
  }
  // stopping_ was set before mu_ was taken above, so a pause has either seen it or is already
  // waiting for this wake-up.
  cv_.notify_all();
  for (std::thread& t : workers) t.join();
}

std::string Server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool Server::waitRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // n is a minimum and requests already recorded count towards it; false means the time ran out
  // first.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

size_t Server::finishedConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

bool Server::waitFinished(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return finished_ >= n; });
}

void Server::acceptLoop() {
  while (!stopping_) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    // Listed before its thread starts, so that the destructor can shut it down and serve finds the
    // entry to erase.
    clients_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool Server::pause(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
}

void Server::serve(int fd) {
  // The request head: up to the blank line, bounded, with a generous time-out.
  std::string in;
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos && in.size() < 65536 && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    // The 10 seconds apply to each wait for more bytes, not to the head as a whole.
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  Request req;
  size_t end = in.find("\r\n\r\n");
  bool complete = end != std::string::npos;
  if (complete) {
    size_t pos = in.find("\r\n");
    req.line = in.substr(0, pos);
    // pos stands on the CRLF that ends the previous line. The last header ends where the blank
    // line begins, so next equals end there and the loop stops; a head without headers starts with
    // pos equal to end.
    while (pos < end) {
      size_t next = in.find("\r\n", pos + 2);
      std::string h = in.substr(pos + 2, next - pos - 2);
      pos = next;
      size_t colon = h.find(':');
      if (colon == std::string::npos) {
        req.headers.emplace_back(h, "");
        continue;
      }
      size_t v = h.find_first_not_of(" \t", colon + 1);
      req.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();
    // Called without mu_ and possibly from several connection threads at once, so a handler must
    // bear concurrent calls. The request is already recorded, so waitRequests can return before
    // any of the answer is sent.
    Response resp = handler_(req);
    // Chunks a, b with repeatLast 3 make 5 sends: a, b, b, b, b. The delay applies between the
    // repeats as well.
    const size_t count = resp.chunks.empty() ? 0 : resp.chunks.size() + resp.repeatLast;
    for (size_t i = 0; i < count && !stopping_; ++i) {
      if (i > 0 && resp.delayMs > 0 && !pause(resp.delayMs)) break;
      const std::string& c = resp.chunks[std::min(i, resp.chunks.size() - 1)];
      // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would by default
      // end the whole process.
      if (send(fd, c.data(), c.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(c.size())) break;
    }
    if (resp.reset) {
      // Lingering for zero seconds makes the close below send RST.
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      // Closing with unread input could reset the connection and cost the client the tail of the
      // response. So only the sending side ends here, and reading goes on until the client closes,
      // 2 seconds pass in silence or the server stops.
      shutdown(fd, SHUT_WR);
      // Let the client read to the end before the socket goes.
      pollfd p{fd, POLLIN, 0};
      while (!stopping_ && poll(&p, 1, 2000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that the kernel has already given to another socket.
    std::erase(clients_, fd);
    close(fd);
    // A connection whose head never completed counts here as well.
    ++finished_;
  }
  cv_.notify_all();
}

StuckListener::StuckListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd_, 0);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that the constructor returns although connects beyond the queue's room stay
    // pending.
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(c);
  }
}

StuckListener::~StuckListener() {
  for (int c : fillers_) close(c);
  close(fd_);
}

}  // namespace testhttpd
