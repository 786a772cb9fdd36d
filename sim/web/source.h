// The body source (ISource) of a delivered response.
#pragma once

#include <memory>

#include "aee_web.h"
#include "core/object.h"

namespace sim {

class WebRequest;

// ISource over a delivered response's body.
class WebSource : public Object {
 public:
  using Rec = Record<ISource, WebSource>;
  explicit WebSource(std::shared_ptr<WebRequest> request);
  ~WebSource() override;

  ISource* get() { return rec_.get(); }
  int32_t read(char* buf, int32_t len);
  void readable(AEECallback* cb);
  void withdraw() override;

 private:
  static const ISourceVtbl kVtbl;
  std::shared_ptr<WebRequest> request_;
  Rec rec_;
};

}  // namespace sim
