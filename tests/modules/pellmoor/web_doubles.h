// Recording doubles of the web client, its response, the source utilities and
// the line reader, with a callback recorder: what Pellmoor's fetch talks to.
#ifndef PELLMOOR_WEB_DOUBLES_H
#define PELLMOOR_WEB_DOUBLES_H

#include <string>
#include <utility>
#include <vector>

#include "aee_web.h"
#include "doubles.h"

namespace dbl {

// The platform's queue for the one callback record in play: a handed-over
// record has pfnCancel set until it runs or is cancelled. Logs
// "AEECallback.Cancel" and "AEECallback.Run"; only one may exist at a time.
class CallbackQueue {
 public:
  CallbackQueue();
  ~CallbackQueue();
  CallbackQueue(const CallbackQueue &) = delete;
  CallbackQueue &operator=(const CallbackQueue &) = delete;

  void Hand(AEECallback *cb, const std::string &holder);
  bool Waiting() const { return waiting_ != nullptr; }
  // Who holds the waiting record ("IWeb", "IGetLine"), empty when none waits.
  const std::string &Holder() const { return holder_; }
  AEECallback *Record() const { return waiting_; }
  // Runs the waiting record as the loop would; false when none waits.
  bool Run();
  int Cancels() const { return cancels_; }

 private:
  static void Cancel(AEECallback *cb);
  AEECallback *waiting_ = nullptr;
  std::string holder_;
  int cancels_ = 0;
};

class WebRespDouble : public Counted {
 public:
  explicit WebRespDouble(std::string name = "IWebResp");
  IWebResp *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

  WebRespInfo info{};     // what GetInfo hands out
  bool infoNull = false;  // GetInfo returns NULL

 private:
  Binding<IWebResp, WebRespDouble> obj_;
};

// A scripted GetLine: each call takes the next step; a NULL text gives a NULL psz.
class GetLineDouble : public Counted {
 public:
  struct Step {
    int32_t result;
    const char *text;
  };
  explicit GetLineDouble(CallbackQueue &queue, std::vector<Step> script = {});
  IGetLine *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

  void Script(std::vector<Step> script) {
    script_ = std::move(script);
    next_ = 0;
  }
  const std::vector<int> &Modes() const { return modes_; }  // line-end mode of each GetLine

 private:
  friend struct GetLineOps;
  Binding<IGetLine, GetLineDouble> obj_;
  CallbackQueue &queue_;
  std::vector<Step> script_;
  size_t next_ = 0;
  std::vector<int> modes_;
  std::string text_;  // psz points here until the next GetLine
};

// Makes the given reader (granting it one reference), or declines with none.
class SourceUtilDouble : public Counted {
 public:
  explicit SourceUtilDouble(GetLineDouble *makes);
  ISourceUtil *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

  ISource *source = nullptr;  // as last passed
  int bufSize = 0;

 private:
  friend struct SourceUtilOps;
  Binding<ISourceUtil, SourceUtilDouble> obj_;
  GetLineDouble *makes_;
};

class WebDouble : public Counted {
 public:
  struct Request {
    IWebResp **slot;
    AEECallback *cb;
    std::string url;
    std::vector<std::pair<int, void *>> opts;  // from the varargs, up to the 0 identifier
  };

  WebDouble(CallbackQueue &queue, std::string name = "IWeb");
  IWeb *Iface() { return &obj_.iface; }
  void *Interface() override { return Iface(); }

  // A copy of each AddOpt list, end entry included.
  const std::vector<std::vector<WebOpt>> &AddOpts() const { return addOpts_; }
  const std::vector<Request> &Requests() const { return requests_; }
  // The value of option id in the last request, NULL when absent.
  void *Opt(int id) const;
  // Call the last request's recorded handlers, as the client does while it runs.
  void Status(int status);
  void Header(const char *name, GetLine *value);
  // Stores resp, holding one reference, in the last request's slot and runs its
  // callback; a request whose callback no longer waits here is left alone.
  bool Deliver(WebRespDouble &resp);

 private:
  friend struct WebOps;
  Binding<IWeb, WebDouble> obj_;
  CallbackQueue &queue_;
  std::vector<std::vector<WebOpt>> addOpts_;
  std::vector<Request> requests_;
};

}  // namespace dbl

#endif
