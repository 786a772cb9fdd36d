// The helpers' terminator searches, a vector at a time: SSE2 on every x86-64,
// AVX2 where the processor has it (chosen once, at the first call), and a
// word-at-a-time loop on other targets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Index of the first 0 in s (s must hold one).
size_t scanNarrow(const char* s);
// Index of the first 0 in s[0, max), or max when there is none there. Reads
// past the terminator or s[max - 1] stay inside the aligned 256 bytes holding
// it, so they never touch another page.
size_t scanWide(const uint16_t* s, size_t max);

// Widens src into dst, each byte one character, up to its terminator or room
// characters, whichever comes first; returns how many (no terminator is
// written). No byte of src past room is read. Ranges that overlap (only a
// faulty module passes them) are done a byte at a time, front to back, so each
// read sees the characters written before it, as in the plain loop.
size_t widenString(const char* src, size_t room, uint16_t* dst);

// One implementation of both searches, for the tests and the benchmarks to
// run each against the others.
struct ScanKernels {
  const char* name;
  size_t (*narrow)(const char* s);
  size_t (*wide)(const uint16_t* s, size_t max);
};
// Every variant this build has and this processor can run, the chosen one first.
const ScanKernels* const* scanVariants();

}  // namespace sim
