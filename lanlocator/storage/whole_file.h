#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Files the user owns are written whole or not at all: a failure leaves the old file as it was
// and says why (the errno value in `error`).
namespace storage {

// Replaces `path` with `text` through a temporary file beside it ("<path>.XXXXXX": written,
// synced, renamed over the old one, the directory synced so that the new name survives a power
// cut). A new file gets `mode`; a replaced one keeps its own permission bits unless `forceMode`
// is set, and its owner and group where the caller may give them (root). False when any step
// failed; a failed sync of the directory leaves the new file in place.
bool replaceWholeFile(const std::string &path, std::string_view text, mode_t mode, bool forceMode,
                      int &error);

// Removes the temporaries of replaceWholeFile(path) that a writer killed before its rename left
// behind; only under a lock that keeps every other writer of `path` away. The number removed.
int removeLeftTemporaries(const std::string &path);

// The bytes of `path`: "" when there is no file, nullopt with the errno value in `error` when a
// file is there but any step of reading it fails (open, read, close).
std::optional<std::string> readFileIfAny(const std::string &path, int &error);

// Creates `path` with `text` and `mode`; never replaces a file (EEXIST). A file that could not
// be written completely is removed again.
bool createNewFile(const std::string &path, std::string_view text, mode_t mode, int &error);

// Appends `text` to `path` in one write, creating the file with `mode` (less the umask) when it
// is missing. A write that fails or falls short is cut back off, and a file this call created is
// removed again, so a failure leaves the file as it was.
bool appendWhole(const std::string &path, std::string_view text, mode_t mode, int &error);

// The system's text for an errno value.
std::string errorText(int error);

}  // namespace storage
