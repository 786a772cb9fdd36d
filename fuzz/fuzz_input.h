// Reads a fuzzer's input as a stream of choices: numbers from its front, and
// the bytes left over as data. Both ends run dry gracefully (zeros, nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return size_ == 0; }
  size_t left() const { return size_; }

  uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint32_t u16() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8; }
  // A number from lo to hi, both included.
  uint32_t range(uint32_t lo, uint32_t hi) {
    const uint32_t span = hi - lo + 1;
    const uint32_t v = span <= 256 ? byte() : u16();
    return span == 0 ? lo + v : lo + v % span;
  }
  // Up to max bytes; fewer when the input runs out.
  std::string bytes(size_t max) {
    size_t n = max < size_ ? max : size_;
    std::string s(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return s;
  }
  std::string rest() { return bytes(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz

// The entry every target defines, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A property of the code under test does not hold: print why and abort, so
// the fuzzer keeps the input and the replay test fails.
#define FUZZ_CHECK(cond, why)                                \
  do {                                                       \
    if (!(cond)) fuzz::fail(__FILE__, __LINE__, #cond, why); \
  } while (0)

namespace fuzz {
[[noreturn]] void fail(const char* file, int line, const char* cond, const std::string& why);
}
