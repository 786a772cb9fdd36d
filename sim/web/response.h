// A delivered response (IWebResp): its code, length and type, and its body
// source.
#pragma once

#include <memory>
#include <string>

#include "aee_web.h"
#include "core/object.h"

namespace sim {

class WebRequest;
class WebSource;

// IWebResp: the response's information and its body source (one reference).
class WebResp : public Object {
 public:
  using Rec = Record<IWebResp, WebResp>;
  WebResp(std::shared_ptr<WebRequest> request, int code, bool hasBody);
  ~WebResp() override;

  IWebResp* get() { return rec_.get(); }
  WebRespInfo* getInfo();
  void withdraw() override;

 private:
  static const IWebRespVtbl kVtbl;
  std::shared_ptr<WebRequest> request_;
  WebSource* source_ = nullptr;
  std::string contentType_;
  WebRespInfo info_{};
  Rec rec_;
};

}  // namespace sim
