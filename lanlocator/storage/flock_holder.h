#pragma once
#include <optional>
#include <string>
#include <sys/types.h>

namespace storage {

// The process holding an exclusive flock() lock on `path` (a file or directory), as the kernel
// lists it in /proc/locks, in this process's PID namespace; nullopt when no such lock is listed
// or the list cannot be read. What a holder says about itself is only believed when it names
// this process.
std::optional<pid_t> flockHolder(const std::string &path);

}  // namespace storage
