// A listener for every fetch the web client makes, for the simulator's console:
// what was asked, the statuses, the answer's code and how many bytes came.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Called from the loop (and from curl's callbacks inside it), never from
// another thread. A request is named by an address that stays valid until
// its fetchEnded; calls for a request already ended are to be ignored.
class WebObserver {
 public:
  virtual ~WebObserver() = default;
  virtual void fetchStarted(const void* request, const std::string& url) = 0;
  virtual void fetchStatus(const void* request, int status) = 0;
  // The response code, or a negative WEBCODE_ when no response came.
  virtual void fetchCode(const void* request, int code) = 0;
  virtual void fetchBytes(const void* request, size_t bytes) = 0;
  // The body ended in an error after the code came (a reset, a short body, a
  // silent server): code is the WEBCODE_ it would have had before.
  virtual void fetchBodyFailed(const void* request, int code) = 0;
  // complete: the transfer ran to its end (or failed); else it was cancelled.
  virtual void fetchEnded(const void* request, bool complete) = 0;
};

// One observer for the process (the helper table and the web client carry no
// context of their own); nullptr turns it off. O(1).
void setWebObserver(WebObserver* observer);
WebObserver* webObserver();

}  // namespace sim
