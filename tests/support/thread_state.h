#pragma once
// Whether another thread of this process sleeps in one of the given system calls: a waiter
// that is really waiting, not one that is merely slow to get there.

#include <sys/types.h>

#include <fstream>
#include <initializer_list>
#include <string>

namespace testsupport {

inline bool sleepsInSystemCall(pid_t thread, std::initializer_list<long> calls)
{
    // The first field is the number of the call the thread is in, or "running".
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return false;
    for (const long call : calls)
        if (call == number)
            return true;
    return false;
}

}  // namespace testsupport
