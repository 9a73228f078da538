/*
 * Keeps one error code per thread, in the numbering that kCodeTexts describes, and converts errno
 * values into it. setLastError and lastError touch only the calling thread's copy, so a code set
 * on one worker is never seen on another. errorFromErrno and errorText scan their constant tables
 * in order and fall back when nothing matches.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <iterator>

namespace platform {

namespace {

// Each thread's copy starts at 0 and changes only through setLastError on that thread.
thread_local uint32_t tLastError = 0;

struct ErrnoMapping {
    int errnoValue;
    uint32_t code;
};

// Each row maps one errno value to the code callers see through lastError; errno values not listed
// keep their own number.
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOMEM, kErrorNoMemory},
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EAGAIN, kErrorWouldBlock},
    {EINPROGRESS, kErrorInProgress},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, kErrorMessageSize},
    {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {ECONNREFUSED, 10061},
    {EHOSTUNREACH, 10065},
};

struct CodeText {
    uint32_t code;
    const char *text;
};

// The message for each code; errorText returns the first row whose code matches.
constexpr CodeText kCodeTexts[] = {
    {1, "Incorrect function."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {22, "The device does not recognize the command."},
    {29, "The system cannot write to the specified device."},
    {351, "The shutdown command could not be sent."},
    {352, "The restart command could not be sent."},
    {kErrorWaitTimeout, "The wait operation timed out."},
    {632, "The switch-control library is not loaded."},
    {kErrorIoPending, "Overlapped I/O operation is in progress."},
    {4319, "The device is not ready for use."},
    {5023, "The group or resource is not in the correct state to perform the requested operation."},
    {10004, "A blocking operation was interrupted."},
    {10009, "The file handle supplied is not valid."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, "The system detected an invalid pointer address."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {kErrorWouldBlock, "A non-blocking socket operation could not be completed immediately."},
    {kErrorInProgress, "A blocking operation is currently executing."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10039, "A required address was omitted from an operation on a socket."},
    {kErrorMessageSize, "A message sent on a datagram socket was larger than the internal message buffer or "
                        "some other network limit."},
    {10043, "The requested protocol has not been configured into the system."},
    {10045, "The attempted operation is not supported for the type of object referenced."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055, "No buffer space is available for a socket operation."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10065, "A socket operation was attempted to an unreachable host."},
};

}  // namespace

uint32_t lastError()
{
    // Read it straight after the failing call: any later call on the same thread that sets an
    // error replaces it.
    return tLastError;
}

void setLastError(uint32_t code)
{
    tLastError = code;
}

uint32_t errorFromErrno(int errnoValue)
{
    for (const ErrnoMapping &m : kErrnoMappings) {
        if (m.errnoValue == errnoValue)
            return m.code;
    }
    // An unlisted errno passes through unchanged: an errno of 2 comes back as 2, and errorText(2)
    // finds no row.
    return static_cast<uint32_t>(errnoValue);
}

const char *errorText(uint32_t code)
{
    for (const CodeText &t : kCodeTexts) {
        if (t.code == code)
            return t.text;
    }
    // An unknown code gives an empty text rather than null, so a caller can print the result
    // without a check.
    return "";
}

}  // namespace platform
