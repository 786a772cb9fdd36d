// The source utilities (ISourceUtil) and their line readers (IGetLine), which
// cut any ISource into lines inside a fixed buffer.
#include "web/lines.h"

#include <cstring>

#include "core/heap.h"
#include "core/loop.h"
#include "core/names.h"
#include "core/object.h"
#include "core/trace.h"
#include "web/waiters.h"

namespace sim {

namespace {

// A line buffer bigger than this is refused rather than allocated.
constexpr int kMaxLineBuffer = 1 << 20;

// Line-end mode IGETLINE_CRLF: LF or CR LF ends a line and is removed; a CR
// that no LF follows is text. A line longer than the buffer comes in pieces
// of bufSize - 1 bytes (result IGETLINE_PIECE), the rest in later calls.
class WebLineReader : public Object {
 public:
  using Rec = Record<IGetLine, WebLineReader>;

  WebLineReader(Loop& loop, ISource* src, int bufSize)
      : Object("IGetLine"),
        src_(src),
        maxText_(static_cast<size_t>(bufSize) - 1),
        // One byte more than a whole line with CR LF, so a full buffer always
        // shows whether its text goes on; one more for a piece's terminator.
        cap_(static_cast<size_t>(bufSize) + 1),
        data_(cap_ + 1, '\0'),
        waiters_(loop),
        rec_(&kVtbl, this) {
    src_->pvt->AddRef(src_);
    srcCb_.pfnNotify = &WebLineReader::onSourceReady;
    srcCb_.pNotifyData = this;
  }

  ~WebLineReader() override {
    CALLBACK_Cancel(&srcCb_);
    waiters_.cancelAll();
    src_->pvt->Release(src_);
    Heap::instance().releaseObject(heldFor(static_cast<int>(maxText_) + 1));
  }

  // The bytes a reader of bufSize holds: its buffer.
  static size_t heldFor(int bufSize) { return static_cast<size_t>(bufSize) + 2; }

  IGetLine* get() { return rec_.get(); }

  int32_t getLine(GetLine* line, int mode) {
    TraceCall t("IGetLine", "GetLine");
    t.argPtr("line", line).arg("mode", mode);
    int32_t r = take(line, mode);
    if (line != nullptr && r != IGETLINE_WAIT) t.arg("nLen", line->nLen);
    t.resultNamed(r, getLineName(r));
    return r;
  }

  void peekable(AEECallback* cb) {
    TraceCall t("IGetLine", "Peekable");
    t.argPtr("cb", cb);
    if (cb == nullptr) return;
    bool now = state_ != kOpen;
    waiters_.add(cb, now);
    if (!now) armSource();
  }

  void readable(AEECallback* cb) {
    TraceCall t("IGetLine", "Readable");
    t.argPtr("cb", cb);
    if (cb == nullptr) return;
    bool now = state_ != kOpen || len_ > start_ + consumed_;
    waiters_.add(cb, now);
    if (!now) armSource();
  }

 private:
  enum State { kOpen, kEnded, kFailed };

  int32_t take(GetLine* line, int mode) {
    if (line == nullptr) return IGETLINE_ERROR;
    dropDelivered();
    if (mode != IGETLINE_CRLF) {
      // Nothing is consumed: the caller can ask again in a mode we know.
      emit(line, 0, 0, false);
      return IGETLINE_ERROR;
    }
    if (int32_t r = cut(line); r != IGETLINE_WAIT) return r;
    fill();
    return cut(line);
  }

  // Drops the line handed out last and puts back the byte its terminator hid.
  // Only once: bytes read in after that may have taken the hidden byte's place.
  // The held bytes stay where they are until the next read needs the room.
  void dropDelivered() {
    if (hiding_) data_[savedAt_] = saved_;
    hiding_ = false;
    start_ += consumed_;
    consumed_ = 0;
    if (start_ == len_) start_ = len_ = 0;
  }

  // The held bytes move to the front first, so each read is offered the same
  // room as if every line had been taken off the front when it was handed out.
  void fill() {
    if (start_ > 0) {
      std::memmove(data_.data(), data_.data() + start_, len_ - start_);
      len_ -= start_;
      start_ = 0;
    }
    while (len_ < cap_ && state_ == kOpen) {
      int32_t r = src_->pvt->Read(src_, data_.data() + len_, static_cast<int32_t>(cap_ - len_));
      if (r > 0) {
        len_ += static_cast<size_t>(r);
      } else if (r == ISOURCE_WAIT) {
        break;
      } else if (r == ISOURCE_END) {
        state_ = kEnded;
      } else {
        state_ = kFailed;
      }
    }
  }

  // Positions from here on count from start_, the first byte held.
  int32_t cut(GetLine* line) {
    char* held = data_.data() + start_;
    const size_t heldLen = len_ - start_;
    auto* lf = static_cast<char*>(std::memchr(held, '\n', heldLen));
    if (lf != nullptr) {
      size_t at = static_cast<size_t>(lf - held);
      size_t text = (at > 0 && held[at - 1] == '\r') ? at - 1 : at;
      if (text <= maxText_) {
        emit(line, text, at + 1, false);
        return IGETLINE_LINE;
      }
    }
    if (lf != nullptr || heldLen == cap_ || (state_ != kOpen && heldLen > maxText_)) {
      emit(line, maxText_, maxText_, true);
      return IGETLINE_PIECE;
    }
    if (state_ == kOpen) return IGETLINE_WAIT;
    emit(line, heldLen, heldLen, false);
    return state_ == kEnded ? IGETLINE_END : IGETLINE_ERROR;
  }

  void emit(GetLine* line, size_t text, size_t consume, bool piece) {
    savedAt_ = start_ + text;
    saved_ = data_[savedAt_];
    hiding_ = true;
    data_[savedAt_] = '\0';
    consumed_ = consume;
    line->psz = data_.data() + start_;
    line->nLen = static_cast<int32_t>(text);
    line->bTruncated = piece ? TRUE : FALSE;
  }

  void armSource() {
    if (srcCb_.pfnCancel == nullptr) src_->pvt->Readable(src_, &srcCb_);
  }

  static void onSourceReady(void* self) { static_cast<WebLineReader*>(self)->waiters_.wake(); }

  static const IGetLineVtbl kVtbl;

  ISource* src_;
  const size_t maxText_;
  const size_t cap_;
  std::vector<char> data_;
  size_t start_ = 0;  // data_[start_, len_) is held: lines handed out lie before it
  size_t len_ = 0;
  size_t consumed_ = 0;  // of the held bytes, handed out by the last GetLine
  size_t savedAt_ = 0;
  char saved_ = '\0';
  bool hiding_ = false;  // data_[savedAt_] holds a line's terminator in place of saved_
  State state_ = kOpen;
  AEECallback srcCb_{};
  WebWaiters waiters_;
  Rec rec_;
};

const IGetLineVtbl WebLineReader::kVtbl = {
    tracedAddRefThunk<WebLineReader, IGetLine>,
    tracedReleaseThunk<WebLineReader, IGetLine>,
    Thunk<&WebLineReader::getLine>::call<IGetLine>,
    Thunk<&WebLineReader::peekable>::call<IGetLine>,
    Thunk<&WebLineReader::readable>::call<IGetLine>,
};

class WebSourceUtil : public Object {
 public:
  using Rec = Record<ISourceUtil, WebSourceUtil>;
  explicit WebSourceUtil(Loop& loop) : Object("ISourceUtil"), loop_(loop), rec_(&kVtbl, this) {}
  ISourceUtil* get() { return rec_.get(); }

  int getLineFromSource(ISource* src, int bufSize, IGetLine** pp) {
    TraceCall t("ISourceUtil", "GetLineFromSource");
    t.argPtr("src", src).arg("bufSize", bufSize).argPtr("pp", pp);
    if (src == nullptr || pp == nullptr || bufSize < 2 || bufSize > kMaxLineBuffer) {
      t.result(EBADPARM);
      return EBADPARM;
    }
    // The buffer is the module's memory in all but address: it counts
    // toward --heap-limit, and is refused as a block past it is.
    if (!Heap::instance().chargeObject(WebLineReader::heldFor(bufSize))) {
      t.result(ENOMEMORY);
      return ENOMEMORY;
    }
    auto* reader = new WebLineReader(loop_, src, bufSize);
    *pp = reader->get();
    t.resultPtr(*pp);
    return SUCCESS;
  }

 private:
  static const ISourceUtilVtbl kVtbl;
  Loop& loop_;
  Rec rec_;
};

const ISourceUtilVtbl WebSourceUtil::kVtbl = {
    tracedAddRefThunk<WebSourceUtil, ISourceUtil>,
    tracedReleaseThunk<WebSourceUtil, ISourceUtil>,
    Thunk<&WebSourceUtil::getLineFromSource>::call<ISourceUtil>,
};

}  // namespace

ISourceUtil* webNewSourceUtil(Loop& loop) { return (new WebSourceUtil(loop))->get(); }

}  // namespace sim
