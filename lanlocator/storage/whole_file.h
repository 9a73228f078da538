#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>

// Files the user owns are written whole or not at all: a failure leaves the old file as it was
// and says why (the errno value in `error`).
namespace storage {

// Replaces `path` with `text` through a temporary file beside it (written, synced, renamed over
// the old one). A new file gets `mode`; a replaced one keeps its own permission bits unless
// `forceMode` is set, and its owner and group where the caller may give them (root).
bool replaceWholeFile(const std::string &path, std::string_view text, mode_t mode, bool forceMode,
                      int &error);

// Creates `path` with `text` and `mode`; never replaces a file (EEXIST). A file that could not
// be written completely is removed again.
bool createNewFile(const std::string &path, std::string_view text, mode_t mode, int &error);

// The system's text for an errno value.
std::string errorText(int error);

}  // namespace storage
