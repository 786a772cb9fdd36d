// Where a fetch goes under --connect-to routes (HOST:PORT:ADDR:PORT), when
// the transport cannot choose the address it connects to, only the URL: the
// browser's and node's fetch.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The URL a fetch of url takes under routes. The first route whose HOST and
// PORT match the URL's host (case aside) and port (the scheme's when none is
// written) applies; an empty HOST or PORT matches any, as for libcurl.
//   - A route to ADDR:PORT puts ADDR:PORT in place of the URL's host and port
//     (under node, where a fetch reaches any address; in a page, only one the
//     server lets the page reach). An empty ADDR or PORT keeps the URL's.
//   - A route to /PATH (www.example.com:80:/site) is same-origin, for a page:
//     http://HOST:PORT/rest becomes origin + "/PATH/rest", origin the page's
//     own ("http://127.0.0.1:8080"). Without an origin (under node, or a page
//     opened from a file) it cannot be taken: false, with the reason in *why.
// A malformed route is a reason too: ADDR must be a host name, an IPv4
// address or a bracketed IPv6 address, a PORT 1 to 65535, and PATH a plain
// path (no ".." segment, no "//" at its start, no '?', '#', '%', backslash,
// white space or control character). No route that matches: url as it is.
bool fetchRouteUrl(const std::string& url, const std::vector<std::string>& routes,
                   const std::string& origin, std::string* out, std::string* why);

// Whether a fetch may be given url: an absolute http:// or https:// URL
// (scheme case aside) with a host. The desktop's transfers take those two
// protocols only; a fetch would also take data:, blob:, a relative URL or
// "//host/x" (the page's own scheme).
bool fetchUrlAllowed(const std::string& url);

}  // namespace sim
