// --connect-to routes as a rewrite of the URL a fetch is given.
#include "web/fetch_route.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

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

}  // namespace

bool fetchRouteUrl(const std::string& url, const std::vector<std::string>& routes,
                   const std::string& origin, std::string* out, std::string* why) {
  *out = url;
  Authority a;
  if (routes.empty() || !splitUrl(url, &a)) return true;
  for (const std::string& route : routes) {
    std::string host, port, target;
    if (!splitRoute(route, &host, &port, &target) || !allDigits(port)) {
      *why = "the route \"" + route + "\" is not HOST:PORT:ADDR:PORT or HOST:PORT:/PATH";
      return false;
    }
    if (!host.empty() && strcasecmp(host.c_str(), a.host.c_str()) != 0) continue;
    if (!port.empty() && port != a.port) continue;
    if (target.front() == '/') {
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
    // ADDR:PORT, ADDR possibly "[v6]"; the port after the last colon.
    size_t last = target.rfind(':');
    if (last == std::string::npos || (target.front() == '[' && target.find(']') > last)) {
      *why = "the route \"" + route + "\" is not HOST:PORT:ADDR:PORT or HOST:PORT:/PATH";
      return false;
    }
    std::string addr = target.substr(0, last);
    std::string toPort = target.substr(last + 1);
    if (!allDigits(toPort)) {
      *why = "the route \"" + route + "\" has a port that is not a number";
      return false;
    }
    if (addr.empty()) addr = a.host;
    if (toPort.empty()) toPort = a.port;
    *out = url.substr(0, a.hostBegin) + addr + ":" + toPort + url.substr(a.end);
    return true;
  }
  return true;
}

}  // namespace sim
