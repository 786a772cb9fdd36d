// The check of a module file's ELF headers against the file's size: headers,
// program headers and every loadable segment's bytes must be inside it.
#include "app/modulefile.h"

#ifndef __EMSCRIPTEN__
#include <elf.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

namespace {

#ifdef __EMSCRIPTEN__
// The web form's modules are WebAssembly: the magic and the binary format's
// version, then at least one section.
constexpr unsigned char kWasmHead[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
#endif

// Program headers sit right after the file header; a table beyond this is
// refused rather than read, so the check costs one small read.
constexpr size_t kHeadRead = 64 * 1024;

#ifndef __EMSCRIPTEN__
// Checks a module file before it is loaded and answers with a short reason, or an empty string
// when no problem was found. moduleFileProblem reads the start of the file and its size;
// moduleImageProblem checks the identification bytes and picks the 32-bit or 64-bit form of
// imageProblem, which walks the program headers. Each check makes the next one's reads valid, so
// their order matters. Segment contents are not read, only their bounds compared with the file's
// size.
template <class Ehdr, class Phdr>
std::string imageProblem(const unsigned char* head, size_t headLen, uint64_t fileSize) {
  if (headLen < sizeof(Ehdr)) return "cut short inside its ELF header";
  Ehdr eh;
  // Copied out because the byte buffer promises no alignment for the header's type.
  std::memcpy(&eh, head, sizeof eh);
  if (eh.e_type != ET_DYN) return "not a shared object";
  if (eh.e_phnum == 0) return "no program headers";
  if (eh.e_phentsize != sizeof(Phdr)) return "program headers of an unknown size";
  const uint64_t tableEnd = static_cast<uint64_t>(eh.e_phoff) + uint64_t{eh.e_phnum} * sizeof(Phdr);
  // e_phoff is tested by itself because a huge 64-bit value could wrap the sum to a small
  // tableEnd. Normally, 9 headers of 56 bytes at offset 64 end at byte 568.
  if (eh.e_phoff > fileSize || tableEnd > fileSize)
    return "cut short: its program headers end past the file's " + std::to_string(fileSize) +
           " bytes";
  // Keeps the copies in the loop inside the bytes that were read.
  if (tableEnd > headLen) return "program headers too far into the file";
  bool loadable = false;
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    std::memcpy(&ph, head + eh.e_phoff + i * sizeof(Phdr), sizeof ph);
    if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
    loadable = loadable || ph.p_type == PT_LOAD;
    const uint64_t end = static_cast<uint64_t>(ph.p_offset) + ph.p_filesz;
    // The first test catches a sum that wrapped. A segment at offset 8192 with 1280 bytes ends at
    // 9472, so a file of 9000 bytes is refused; touching mapped pages past a file's end would
    // raise SIGBUS.
    if (end < ph.p_offset || end > fileSize)
      return "cut short: segment " + std::to_string(i) + " ends at byte " + std::to_string(end) +
             " of a file of " + std::to_string(fileSize) + " bytes";
    if (ph.p_filesz > ph.p_memsz)
      return "segment " + std::to_string(i) + " larger in the file than in memory";
  }
  if (!loadable) return "no loadable segment";
  return {};
}
#endif

}  // namespace

std::string moduleImageProblem(const unsigned char* head, size_t headLen, uint64_t fileSize) {
#ifdef __EMSCRIPTEN__
  if (headLen < 4 || std::memcmp(head, kWasmHead, 4) != 0) return "not a WebAssembly module";
  if (headLen < sizeof kWasmHead || std::memcmp(head, kWasmHead, sizeof kWasmHead) != 0)
    return "a WebAssembly module of another version";
  // The 8 header bytes alone hold no section, so the file must be longer.
  if (fileSize <= sizeof kWasmHead) return "a WebAssembly module with no sections";
  return {};
#else
  // The length test comes first so that the EI_DATA and EI_CLASS bytes read below are known to be
  // there.
  if (headLen < EI_NIDENT || std::memcmp(head, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  // Must precede imageProblem, which reads multi-byte fields in the host's byte order.
  if (head[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB))
    return "ELF of the other byte order";
  if (head[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
    return sizeof(void*) == 8 ? "a 32-bit ELF file" : "a 64-bit ELF file";
  return sizeof(void*) == 8 ? imageProblem<Elf64_Ehdr, Elf64_Phdr>(head, headLen, fileSize)
                            : imageProblem<Elf32_Ehdr, Elf32_Phdr>(head, headLen, fileSize);
#endif
}

std::string moduleFileProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat st {};
  std::vector<unsigned char> head(kHeadRead);
  ssize_t got = 0;
  if (::fstat(fd, &st) == 0) {
    size_t have = 0;
    // A read may return fewer bytes than asked for, so it repeats until the buffer is full, the
    // file ends or an error other than EINTR occurs.
    while (have < head.size()) {
      const ssize_t n = ::read(fd, head.data() + have, head.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    got = static_cast<ssize_t>(have);
  }
  ::close(fd);
  // The buffer keeps its full 64 KiB size for a shorter file, so got, not head.size(), says how
  // many bytes are real.
  return moduleImageProblem(head.data(), static_cast<size_t>(got),
                            static_cast<uint64_t>(st.st_size));
}

}  // namespace sim
