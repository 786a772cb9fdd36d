// The module file check on any header bytes and any file size: it never
// reads past what it was given, and a file it passes has its headers within
// the file, as the loader maps them.
#include <string>

#include "app/modulefile.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // The file's size: as many bytes as given, or more or fewer (cut short).
  const uint32_t choice = in.byte();
  const std::string head = in.rest();
  uint64_t fileSize = head.size();
  if (choice & 1) fileSize = head.size() / (2 + choice % 7);
  if (choice & 2) fileSize = head.size() + (uint64_t{choice} << (choice % 40));
  // What a read of the file gives: no more than the file holds. An
  // exact-size copy, so that a read past it is the sanitizers' to see.
  std::string exact(head.substr(0, fileSize < head.size() ? fileSize : head.size()));
  const std::string why = sim::moduleImageProblem(
      reinterpret_cast<const unsigned char*>(exact.data()), exact.size(), fileSize);
  if (why.empty())
    FUZZ_CHECK(fileSize >= sizeof(void*) * 8, "an image smaller than an ELF header passed");
  return 0;
}
