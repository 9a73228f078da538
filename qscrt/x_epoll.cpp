// This poller stays apart from the programs' completion port (platform/): it is the
// library's exported interface, with its own numbers, for programs that link the library.
#include "qscrt/x_epoll.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "qscrt/log.h"

namespace indep {

namespace {

// Error numbers handed out through errno; each is the value the header's table lists for that
// failure.
constexpr int kNoMemory = 12;
constexpr int kExists = 17;
constexpr int kNotRegistered = 2;
constexpr int kSystemFailure = 14;
constexpr int kBadArgument = 22;
// For sockets these bits pass the mask filter in library_bits even when the caller did not ask for
// them.
constexpr uint32_t kAlwaysRequested = EP_ERR | EP_HUP | EP_CLOSE;

// Sets errno and returns -1, so callers can write "return fail(k)", or pair it with a null result
// through the comma operator.
int fail(int error)
{
    errno = error;
    return -1;
}

// One registration; its index in the vector and its generation form the key handed to the system
// set.
struct slot {
    bool used = false;
    bool socket = false;
    bool always_ready = false;  // regular files: the system cannot poll them
    bool dormant = false;       // taken off the system set: nothing it reports is wanted
    int handle = -1;
    // Raised on every add and delete, so system events queued for an earlier occupant of the same
    // index no longer match.
    uint32_t generation = 0;
    uint32_t mask = 0;
    uint32_t data[3] = {};
    // Library bits the system reported that collect has not yet handed out.
    uint32_t pending = 0;
};

// Turns requested library bits into system interest. Non-sockets ask only for readable, and for
// nothing when EP_IN is off. Sockets always ask for peer-closed (EPOLLRDHUP) so EP_CLOSE can be
// seen; accept maps to readable and connect to writable.
uint32_t system_bits(const slot &s)
{
    if (!s.socket)
        return (s.mask & EP_IN) ? uint32_t(EPOLLIN) : 0u;
    uint32_t bits = EPOLLRDHUP;
    if (s.mask & (EP_IN | EP_ACCEPT))
        bits |= EPOLLIN;
    if (s.mask & (EP_OUT | EP_CONNECT))
        bits |= EPOLLOUT;
    if (s.mask & EP_PRI)
        bits |= EPOLLPRI;
    return bits;
}

// Turns reported system bits back, filtered by the mask plus the always-requested bits; a
// non-socket gets EP_IN whenever it asked for it, whatever occurred. Example: a socket with mask
// EP_CONNECT turning writable yields EP_OUT | EP_CONNECT and loses EP_CONNECT from its mask, which
// makes epoll_wait re-arm it without writable interest.
uint32_t library_bits(slot &s, uint32_t occurred)
{
    if (!s.socket)
        return (s.mask & EP_IN) ? uint32_t(EP_IN) : 0u;
    uint32_t bits = 0;
    if (occurred & EPOLLIN)
        bits |= EP_IN | EP_ACCEPT;
    if (occurred & EPOLLOUT)
        bits |= EP_OUT | EP_CONNECT;
    if (occurred & EPOLLPRI)
        bits |= EP_PRI;
    if (occurred & EPOLLERR)
        bits |= EP_ERR;
    if (occurred & EPOLLHUP)
        bits |= EP_HUP;
    if (occurred & EPOLLRDHUP)
        bits |= EP_CLOSE;
    bits &= s.mask | kAlwaysRequested;
    // Accept and connect come with readable and writable; a connection completes once.
    if (bits & EP_ACCEPT)
        bits |= EP_IN;
    if (bits & EP_CONNECT) {
        bits |= EP_OUT;
        s.mask &= ~uint32_t(EP_CONNECT);
    }
    return bits;
}

// Monotonic milliseconds, so changes to the wall clock do not move a wait's deadline.
int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

struct poller {
    int system = -1;
    std::mutex lock;
    std::vector<slot> slots;

    // Linear search; a handle appears at most once because EP_CTL_ADD refuses a duplicate.
    slot *find(int handle)
    {
        for (slot &s : slots)
            if (s.used && s.handle == handle)
                return &s;
        return nullptr;
    }

    // The key packs the slot index into the low 32 bits and the generation into the high ones. The
    // system refuses regular files with EPERM on add; such a slot is marked always ready and stays
    // off the system set.
    int arm(slot &s, int operation)
    {
        epoll_event registration{};
        registration.events = system_bits(s);
        registration.data.u64 = (uint64_t(s.generation) << 32) | uint32_t(&s - slots.data());
        if (::epoll_ctl(system, operation, s.handle, &registration) == 0)
            return 0;
        if (errno == EPERM && operation == EPOLL_CTL_ADD) {
            s.always_ready = true;
            return 0;
        }
        return -1;
    }

    // Moves pending bits into results in slot order, up to size entries; later slots keep theirs
    // for the next call. Always-ready slots asking for EP_IN are reported on every call, keeping
    // level-triggered behaviour for files.
    int collect(poll_event *results, int size)
    {
        int n = 0;
        for (slot &s : slots) {
            if (n == size)
                break;
            if (!s.used)
                continue;
            if (s.always_ready && (s.mask & EP_IN))
                s.pending |= EP_IN;
            if (!s.pending)
                continue;
            // Each result also carries the mask's EP_CARRIED bits and the EP_SOCKET flag.
            results[n].events = s.pending | (s.mask & EP_CARRIED) | (s.socket ? uint32_t(EP_SOCKET) : 0u);
            memcpy(results[n].data, s.data, sizeof s.data);
            s.pending = 0;
            ++n;
        }
        return n;
    }
};

// The slot count is the most handles the poller can hold; it never grows.
poller *epoll_create(int slots)
{
    if (slots <= 0)
        return fail(kBadArgument), nullptr;
    auto *set = new (std::nothrow) poller;
    if (!set)
        return fail(kNoMemory), nullptr;
    try {
        set->slots.resize(size_t(slots));
    } catch (const std::bad_alloc &) {
        delete set;
        return fail(kNoMemory), nullptr;
    }
    set->system = ::epoll_create1(EPOLL_CLOEXEC);
    if (set->system < 0) {
        delete set;
        return fail(kNoMemory), nullptr;
    }
    return set;
}

int epoll_ctl(poller *set, int operation, int handle, poll_event *event)
{
    // Only a delete may come without an event.
    if (!set || handle < 0 || (!event && operation != EP_CTL_DEL))
        return fail(kBadArgument);
    std::lock_guard guard(set->lock);
    slot *s = set->find(handle);
    switch (operation) {
    case EP_CTL_ADD: {
        if (s)
            return fail(kExists);
        for (slot &candidate : set->slots)
            if (!candidate.used) {
                s = &candidate;
                break;
            }
        if (!s)
            return fail(kNoMemory);
        // The slot is wiped but its generation advanced, so old system events cannot match the new
        // registration.
        uint32_t generation = s->generation + 1;
        *s = slot{};
        s->generation = generation;
        s->handle = handle;
        s->socket = (event->events & EP_SOCKET) != 0;
        s->mask = event->events & ~uint32_t(EP_SOCKET);
        memcpy(s->data, event->data, sizeof s->data);
        if (set->arm(*s, EPOLL_CTL_ADD) != 0)
            return fail(kSystemFailure);
        // Marked used only once arming succeeded; on failure the slot stays free.
        s->used = true;
        return 0;
    }
    case EP_CTL_MOD:
        if (!s)
            return fail(kNotRegistered);
        s->socket = (event->events & EP_SOCKET) != 0;
        s->mask = event->events & ~uint32_t(EP_SOCKET);
        memcpy(s->data, event->data, sizeof s->data);
        // Bits gathered under the old mask are dropped. A dormant slot is off the system set, so
        // it is added again rather than modified.
        s->pending = 0;
        if (!s->always_ready && set->arm(*s, s->dormant ? EPOLL_CTL_ADD : EPOLL_CTL_MOD) != 0)
            return fail(kSystemFailure);
        s->dormant = false;
        return 0;
    case EP_CTL_DEL:
        if (!s)
            return fail(kNotRegistered);
        // Only slots actually in the system set are taken out of it, and the result is ignored.
        if (!s->always_ready && !s->dormant)
            ::epoll_ctl(set->system, EPOLL_CTL_DEL, s->handle, nullptr);  // may be closed already
        s->used = false;
        s->pending = 0;
        // Events already read from the system for this slot are then discarded by the generation
        // check in epoll_wait.
        ++s->generation;
        return 0;
    default:
        return fail(kBadArgument);
    }
}

int epoll_wait(poller *set, poll_event *results, int size, int timeout_ms)
{
    if (!set || !results || size <= 0)
        return fail(kBadArgument);
    // A negative timeout waits for ever. Example: timeout 50 at time 1000 gives deadline 1050.
    const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    std::vector<epoll_event> occurred(set->slots.size());
    for (;;) {
        {
            std::lock_guard guard(set->lock);
            // Pending bits, from an earlier system wait or from always-ready files, are handed out
            // before blocking again.
            int n = set->collect(results, size);
            if (n > 0)
                return n;
        }
        int wait_ms = -1;
        if (deadline >= 0)
            wait_ms = int(std::max<int64_t>(0, deadline - now_ms()));
        int n = ::epoll_wait(set->system, occurred.data(), int(occurred.size()), wait_ms);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(kSystemFailure);
        }
        // Nothing was pending either, since collect found none above.
        if (n == 0)
            return 0;
        std::lock_guard guard(set->lock);
        for (int i = 0; i < n; ++i) {
            uint32_t index = uint32_t(occurred[i].data.u64);
            uint32_t generation = uint32_t(occurred[i].data.u64 >> 32);
            if (index >= set->slots.size())
                continue;
            slot &s = set->slots[index];
            if (!s.used || s.generation != generation)  // removed meanwhile
                continue;
            uint32_t mask_before = s.mask;
            uint32_t bits = library_bits(s, occurred[i].events);
            s.pending |= bits;
            // Level-triggered readiness nobody asked for would wake every wait at once.
            if (s.mask != mask_before) {
                // The mask changed (a connect completed), so the system interest is narrowed to
                // match.
                set->arm(s, EPOLL_CTL_MOD);
            } else if (!bits) {
                ::epoll_ctl(set->system, EPOLL_CTL_DEL, s.handle, nullptr);
                // Only unwanted bits occurred: the handle leaves the system set until an
                // EP_CTL_MOD adds it back.
                s.dormant = true;
            }
        }
        // Past the deadline, whatever was collected is returned, possibly 0; otherwise the loop
        // collects and waits again for the time left.
        if (deadline >= 0 && now_ms() >= deadline) {
            int collected = set->collect(results, size);
            return collected;
        }
    }
}

// Only the system set is closed; registered handles stay open.
int epoll_destroy(poller *set)
{
    if (!set)
        return fail(kBadArgument);
    ::close(set->system);
    delete set;
    return 0;
}

epoll::~epoll()
{
    epoll::close();
}

bool epoll::create(int slots)
{
    if (set_)
        sysdep_report_assert("xepoll", __LINE__, "set==0");
    if (capacity_ != 0)
        sysdep_report_assert("xepoll", __LINE__, "size()==0");
    set_ = indep::epoll_create(slots);
    if (!set_)
        return false;
    // One result entry per slot, so a wait can report every registration.
    results_ = new (std::nothrow) poll_event[size_t(slots)];
    if (!results_) {
        indep::epoll_destroy(set_);
        set_ = nullptr;
        return false;
    }
    capacity_ = slots;
    ready_ = 0;
    return true;
}

bool epoll::close()
{
    if (!set_)
        return false;
    indep::epoll_destroy(set_);
    delete[] results_;
    set_ = nullptr;
    results_ = nullptr;
    capacity_ = ready_ = 0;
    return true;
}

bool epoll::control(int operation, int handle, uint32_t events, void *user)
{
    if (!set_)
        return false;
    // Sockets are recognised by fstat, so callers need not pass EP_SOCKET.
    struct stat info;
    if (handle >= 0 && fstat(handle, &info) == 0 && S_ISSOCK(info.st_mode))
        events |= EP_SOCKET;
    poll_event event{};
    event.events = events;
    // The user pointer fills the first two data words and the third stays 0; the static_assert
    // keeps a pointer within two words.
    uintptr_t value = reinterpret_cast<uintptr_t>(user);
    static_assert(sizeof value <= 2 * sizeof(uint32_t));
    memcpy(event.data, &value, sizeof value);
    return indep::epoll_ctl(set_, operation, handle, &event) == 0;
}

bool epoll::add(int handle, uint32_t events, void *user)
{
    if (control(EP_CTL_ADD, handle, events, user))
        return true;
    // A handle already registered (errno 17) is modified instead.
    return errno == kExists && control(EP_CTL_MOD, handle, events, user);
}

bool epoll::modify(int handle, uint32_t events, void *user)
{
    if (control(EP_CTL_MOD, handle, events, user))
        return true;
    // A handle not yet registered (errno 2) is added instead.
    return errno == kNotRegistered && control(EP_CTL_ADD, handle, events, user);
}

bool epoll::remove(int handle)
{
    return set_ && indep::epoll_ctl(set_, EP_CTL_DEL, handle, nullptr) == 0;
}

int epoll::wait(int timeout_ms, bool no_process)
{
    if (!set_)
        return fail(kBadArgument);
    int n = indep::epoll_wait(set_, results_, capacity_, timeout_ms);
    // A timeout or failure leaves ready_ at 0, so process has nothing to walk.
    ready_ = n > 0 ? n : 0;
    // When processing stops early the result is -1, though ready() still gives the count
    // collected.
    if (n > 0 && !no_process && !process())
        return -1;
    return n;
}

bool epoll::process()
{
    struct kind {
        uint32_t bit;
        bool (epoll::*handler)(void *);
    };
    static constexpr kind kOrder[] = {
        {EP_PRI, &epoll::on_urgent}, {EP_IN, &epoll::on_read},   {EP_OUT, &epoll::on_write},
        {EP_HUP, &epoll::on_hangup}, {EP_ERR, &epoll::on_error}, {EP_CLOSE, &epoll::on_close},
    };
    for (int i = ready_ - 1; i >= 0; --i) {
        uintptr_t value = 0;
        memcpy(&value, results_[i].data, sizeof value);
        void *user = reinterpret_cast<void *>(value);
        uint32_t events = results_[i].events;
        // Only the low 8 bits, so EP_CARRIED and EP_SOCKET never reach on_events.
        int answer = on_events(events & 0xFF, user);
        if (answer < 0)
            return false;
        if (answer > 0)
            continue;
        for (const kind &k : kOrder)
            if ((events & k.bit) && !(this->*k.handler)(user))
                return false;
    }
    return true;
}

// Default answer 0: every result goes on to the per-kind handlers.
int epoll::on_events(uint32_t, void *)
{
    return 0;
}

// The default handlers return true, so processing continues.
bool epoll::on_read(void *)
{
    return true;
}
bool epoll::on_write(void *)
{
    return true;
}
bool epoll::on_error(void *)
{
    return true;
}
bool epoll::on_hangup(void *)
{
    return true;
}
bool epoll::on_close(void *)
{
    return true;
}
bool epoll::on_urgent(void *)
{
    return true;
}

}  // namespace indep
