#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "board_protocol/dump_layout.h"

namespace boardrecovery {

// Until every part and mask of a dump is on the disk, its files carry "_incomplete" before the
// extension, with a marker beside them ("_incomplete.missing", see dump_marker.h) that names
// what is missing: a dump cut short, failed or killed is never found under the final name.
std::string incompleteDumpPath(const std::string &finalPath);
// The marker of the dump at path: its extension replaced by ".missing".
std::string dumpMarkerPath(const std::string &path);
// The name says the dump is incomplete (its stem ends in "_incomplete").
bool namedIncomplete(const std::string &path);

// dir + prefix + "yyyymmdd_hh_nn" + suffix + ".bin"; when that name, its ".bad" or the dump's
// incomplete names exist already, "_2", "_3", ... goes before the extension, so a dump never
// replaces an existing file.
std::string newDumpFileName(const std::string &dir, const char *prefix, const std::tm &time,
                            const std::string &suffix = {});

// Makes the dump directory (with its parents) when it is missing and checks that a dump of
// `room` bytes can be written there; the operator's error line when it cannot.
std::optional<std::string> prepareDumpDirectory(const std::string &dir, uint64_t room);

struct FileWrite {
    bool opened = false;
    size_t written = 0;
    bool synced = false;  // written whole and on the disk (fsync and close succeeded)
    int error = 0;        // errno of the first call that failed
};

// Writes bytes at offset: into a new file (replacing one of that name) when create is set,
// otherwise into the existing file, whose other bytes stay as they are. The bytes are synced to
// the disk before it returns.
FileWrite writeAtOffset(const std::string &path, bool create, uint64_t offset, const uint8_t *bytes,
                        size_t count);

// Syncs the directory that holds path, so that a file made or renamed there keeps its name
// through a power cut. 0 or the errno.
int syncDirectoryOf(const std::string &path);

// Renames from to to (never over an existing file) and syncs the directory. 0 or the errno.
int renameDurably(const std::string &from, const std::string &to);

// Removes path and syncs the directory; a missing file is no error. 0 or the errno.
int removeDurably(const std::string &path);

// Reads up to count bytes at offset; returns how many were read (0 when it cannot open).
size_t readAtOffset(const std::string &path, uint64_t offset, uint8_t *bytes, size_t count);

}  // namespace boardrecovery
