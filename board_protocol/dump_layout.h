#pragma once
#include <string>

namespace boardrecovery {

// Dump and mask files. An AM29 dump is "AM29_yyyymmdd_hh_nn.bin" (4 MiB), a NAND dump
// "NAND_yyyymmdd_hh_nn.bin" (8 MiB per part, part n at n * 8 MiB) with its bad-block masks in
// the ".bad" file of the same name (1024 bytes per part, part n at n * 1024). The simulated
// board keeps its flash in the same layout, so that a dump compares with it byte for byte.

// The path without its extension (all of it when it has none).
std::string pathStem(const std::string &path);

// The path with its extension replaced by ".bad" (appended when it has none).
std::string badBlockPath(const std::string &path);

}  // namespace boardrecovery
