// A module file checked before it is mapped: a file cut short (an interrupted
// build or copy) must be refused with a message, since the loader itself
// faults on the first page it maps past the file's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Why the ELF image whose first headLen bytes are head, of fileSize bytes in
// all, cannot be loaded; empty when its headers and every loadable segment
// lie within the file. head holds the headers (the first 64 KiB suffice).
std::string moduleImageProblem(const unsigned char* head, size_t headLen, uint64_t fileSize);

// The same for a file: reads its headers and its size.
std::string moduleFileProblem(const std::string& path);

}  // namespace sim
