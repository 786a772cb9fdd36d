// --connect-to routes as a rewrite of the URL a fetch is given.
#include "web/fetch_route.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace sim {

namespace {

struct Authority {
  std::string scheme;  // lowercased
  std::string host;    // as written, brackets of an IPv6 address included
  std::string port;    // as written, or the scheme's
  size_t begin = 0;    // the authority's place in the URL
  size_t end = 0;
  size_t hostBegin = 0;  // the host and port's, after any user information
};

bool splitUrl(const std::string& url, Authority* a) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  a->scheme = url.substr(0, colon);
  std::transform(a->scheme.begin(), a->scheme.end(), a->scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  a->begin = colon + 3;
  a->end = url.find_first_of("/?#", a->begin);
  if (a->end == std::string::npos) a->end = url.size();
  size_t at = url.rfind('@', a->end);
  a->hostBegin = at != std::string::npos && at >= a->begin ? at + 1 : a->begin;
  std::string hostPort = url.substr(a->hostBegin, a->end - a->hostBegin);
  size_t portColon = std::string::npos;
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return false;
      portColon = close + 1;
    }
  } else {
    portColon = hostPort.find(':');
  }
  a->host = hostPort.substr(0, portColon);
  a->port = portColon == std::string::npos ? "" : hostPort.substr(portColon + 1);
  if (a->port.empty()) a->port = a->scheme == "https" ? "443" : "80";
  return !a->host.empty();
}

// "HOST:PORT:TARGET" split at its first two colons (HOST may be "[v6]").
bool splitRoute(const std::string& route, std::string* host, std::string* port,
                std::string* target) {
  size_t at = 0;
  if (!route.empty() && route.front() == '[') {
    at = route.find(']');
    if (at == std::string::npos) return false;
    ++at;
    if (at >= route.size() || route[at] != ':') return false;
  } else {
    at = route.find(':');
    if (at == std::string::npos) return false;
  }
  size_t second = route.find(':', at + 1);
  if (second == std::string::npos) return false;
  *host = route.substr(0, at);
  *port = route.substr(at + 1, second - at - 1);
  *target = route.substr(second + 1);
  return !target->empty();
}

bool allDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A route's port: none (any, or the URL's), or 1 to 65535.
bool validPort(const std::string& s) {
  if (s.empty()) return true;
  if (s.size() > 5 || !allDigits(s)) return false;
  const long n = std::stol(s);
  return n >= 1 && n <= 65535;
}

// A route's address: none (the URL's), a host name or IPv4 address, or a
// bracketed IPv6 address. Nothing that would end the authority in the URL
// it is put in ('/', '?', '#', '@', white space) gets through.
bool validAddr(const std::string& s) {
  if (s.empty()) return true;
  if (s.front() == '[') {
    if (s.size() < 4 || s.back() != ']') return false;
    return std::all_of(s.begin() + 1, s.end() - 1, [](unsigned char c) {
      return std::isxdigit(c) != 0 || c == ':' || c == '.';
    });
  }
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c < 0x80 && std::isalnum(c) != 0) || c == '-' || c == '.';
  });
}

// A same-origin route's path: a plain path under the page's origin.
bool validPath(const std::string& s) {
  if (s.empty() || s.front() != '/' || s.compare(0, 2, "//") == 0) return false;
  for (unsigned char c : s) {
    // '%' and a backslash too: a fetch reads "%2e%2e" as ".." and a backslash as '/'.
    if (c <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '%' || c == '\\') return false;
  }
  size_t at = 1;
  while (at <= s.size()) {
    size_t slash = s.find('/', at);
    if (slash == std::string::npos) slash = s.size();
    if (s.compare(at, slash - at, "..") == 0 && slash - at == 2) return false;
    at = slash + 1;
  }
  return true;
}

bool hasPrefixNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

}  // namespace

bool fetchUrlAllowed(const std::string& url) {
  size_t rest = 0;
  if (hasPrefixNoCase(url, "http://"))
    rest = 7;
  else if (hasPrefixNoCase(url, "https://"))
    rest = 8;
  else
    return false;
  return rest < url.size() && url.find_first_of("/?#", rest) != rest;
}

bool fetchRouteUrl(const std::string& url, const std::vector<std::string>& routes,
                   const std::string& origin, std::string* out, std::string* why) {
  *out = url;
  Authority a;
  if (routes.empty() || !splitUrl(url, &a)) return true;
  for (const std::string& route : routes) {
    std::string host, port, target;
    const std::string malformed =
        "the route \"" + route + "\" is not HOST:PORT:ADDR:PORT or HOST:PORT:/PATH";
    if (!splitRoute(route, &host, &port, &target) || !validPort(port)) {
      *why = malformed;
      return false;
    }
    // ADDR:PORT, ADDR possibly "[v6]"; the port after the last colon.
    const bool toPath = target.front() == '/';
    std::string addr, toPort;
    if (toPath) {
      if (!validPath(target)) {
        *why = malformed;
        return false;
      }
    } else {
      size_t last = target.rfind(':');
      if (last == std::string::npos || (target.front() == '[' && target.find(']') > last)) {
        *why = malformed;
        return false;
      }
      addr = target.substr(0, last);
      toPort = target.substr(last + 1);
      if (!validAddr(addr) || !validPort(toPort)) {
        *why = malformed;
        return false;
      }
    }
    if (!host.empty() && strcasecmp(host.c_str(), a.host.c_str()) != 0) continue;
    if (!port.empty() && port != a.port) continue;
    if (toPath) {
      if (origin.empty()) {
        *why = "the route \"" + route +
               "\" leads to a path of the page, and there is no page (under node, or a page opened "
               "from a file)";
        return false;
      }
      std::string base = origin;
      while (!base.empty() && base.back() == '/') base.pop_back();
      std::string path = target;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      std::string rest = url.substr(a.end);
      if (!rest.empty() && rest.front() != '/') rest = "/" + rest;
      if (path == "/") path.clear();
      *out = base + path + rest;
      return true;
    }
    if (addr.empty()) addr = a.host;
    if (toPort.empty()) toPort = a.port;
    *out = url.substr(0, a.hostBegin) + addr + ":" + toPort + url.substr(a.end);
    return true;
  }
  return true;
}

}  // namespace sim
