/*
 * Buffers formatted log messages and writes them, in the order they were started, to standard
 * output, a file, registered callbacks and standard error. Each message takes a Record from a
 * recycled cache and joins the pending queue under the queue lock. It is then formatted outside
 * that lock, so slow formatting does not hold other threads. commit moves the complete head of
 * pending to output, renders each record with a time prefix after every newline into an 8192-byte
 * line buffer, and hands the buffer to the sinks. Records return to the cache one commit later.
 * The C entry points reach a single Logger built on first use.
 */
#include "qscrt/log.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// Message cache: limits and the records made ready at start.
constexpr size_t kCacheMaxRecords = 2048;
constexpr size_t kCacheMaxBytes = 0x100000;
constexpr size_t kCacheKeepBelow = kCacheMaxBytes / 100;  // larger records are freed
// 1024 records of 256 text bytes each are allocated at start. giveBack keeps only records under
// 10485 bytes, at most 2048 records and one megabyte in all.
constexpr size_t kPreparedRecords = kCacheMaxRecords / 2;
constexpr size_t kInitialText = 256;
constexpr size_t kGrowStep = 256;

constexpr size_t kLineBufferSize = 8192;
// One byte stays spare for the terminator that writeLine adds.
constexpr size_t kLineBufferFill = kLineBufferSize - 1;
constexpr size_t kFileNameSize = 260;
constexpr size_t kPrefixSize = 32;

constexpr int kCacheCorruptedLine = 402;
constexpr unsigned kAssertCode = 0xC0000001u;
constexpr int kAssertDrainSleeps = 256;
constexpr useconds_t kAssertDrainSleepUs = 1000;
constexpr int kAssertExitStatus = -888;
constexpr size_t kAssertFrameWidth = 129;
constexpr int kFileAppendValue = 2;

// The library is loaded at start-up, never by dlopen later, so its thread-locals can
// use the cheap model instead of a __tls_get_addr call per message.
#define QV_FAST_TLS __attribute__((tls_model("initial-exec")))

struct LocalTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, millisecond;
};

// Marks a record whose text is finished. commit only writes a complete head of pending, and
// giveBack only caches complete records.
constexpr uint32_t kComplete = 1;

// The header sits in front of its text in one allocation: text() is the first byte after the
// header, and capacity() is the room left for text.
struct Record {
    Record *next;
    Record *prev;
    uint32_t size;  // of the whole record, header included
    LocalTime time;
    uint32_t flags;

    char *text() { return reinterpret_cast<char *>(this + 1); }
    size_t capacity() const { return size - sizeof(Record); }
};

// Doubly linked list of records with a count.
struct RecordList {
    Record *first = nullptr;
    Record *last = nullptr;
    size_t count = 0;

    void pushBack(Record *r)
    {
        r->next = nullptr;
        r->prev = last;
        (last ? last->next : first) = r;
        last = r;
        ++count;
    }
    void remove(Record *r)
    {
        // NOLINTNEXTLINE(clang-analyzer-unix.Malloc): the head has no prev, which the analyser cannot know
        (r->prev ? r->prev->next : first) = r->next;
        (r->next ? r->next->prev : last) = r->prev;
        r->next = r->prev = nullptr;
        --count;
    }
    // Puts fresh in the place of old.
    void replace(Record *old, Record *fresh)
    {
        fresh->prev = old->prev;
        fresh->next = old->next;
        (old->prev ? old->prev->next : first) = fresh;
        (old->next ? old->next->prev : last) = fresh;
        old->next = old->prev = nullptr;
    }
    Record *popFront()
    {
        Record *r = first;
        if (r)
            remove(r);  // NOLINT(clang-analyzer-unix.Malloc): first is never a freed record
        return r;
    }
};

LocalTime localNow()
{
    // localtime_r is costly; the calendar part changes once a second.
    static thread_local QV_FAST_TLS time_t cachedSecond = -1;
    static thread_local QV_FAST_TLS tm cachedCalendar{};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r runs only when the second changes; milliseconds come from each clock reading.
    if (now.tv_sec != cachedSecond) {
        localtime_r(&now.tv_sec, &cachedCalendar);
        cachedSecond = now.tv_sec;
    }
    const tm &c = cachedCalendar;
    return LocalTime{uint16_t(c.tm_year + 1900), uint16_t(c.tm_mon + 1),
                     uint16_t(c.tm_wday),        uint16_t(c.tm_mday),
                     uint16_t(c.tm_hour),        uint16_t(c.tm_min),
                     uint16_t(c.tm_sec),         uint16_t(now.tv_nsec / 1000000)};
}

char *putTwoDigits(char *p, unsigned v)
{
    *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
    return p;
}

// "dd.mm.yy hh:mm:ss.mmm> "
size_t formatPrefix(const LocalTime &t, char *out)
{
    char *p = out;
    p = putTwoDigits(p, t.day);
    *p++ = '.';
    p = putTwoDigits(p, t.month);
    *p++ = '.';
    p = putTwoDigits(p, t.year % 100);
    *p++ = ' ';
    p = putTwoDigits(p, t.hour);
    *p++ = ':';
    p = putTwoDigits(p, t.minute);
    *p++ = ':';
    p = putTwoDigits(p, t.second);
    *p++ = '.';
    *p++ = char('0' + t.millisecond / 100 % 10);
    p = putTwoDigits(p, t.millisecond % 100);
    *p++ = '>';
    *p++ = ' ';
    return size_t(p - out);
}

void writeAll(int fd, const char *text, size_t length)
{
    // Retries after a signal interrupt and goes on after a partial write.
    while (length) {
        const ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // a failing sink never fails the logging
        text += written;
        length -= size_t(written);
    }
}

// Set while this thread writes to the sinks: a callback that logs would wait on locks
// its own thread holds, so such messages are dropped instead.
thread_local QV_FAST_TLS bool t_writingSinks = false;

// Where two locks are held together, the output lock is always the one taken first: commit takes
// the queue lock under it, and writeLine takes the sink lock under it.
class Logger {
public:
    Logger();
    ~Logger();

    int print(const char *format, va_list args);
    int setOut(int index, int value);
    int setFileName(const char *name);
    int addCallback(qv_fprintf_callback callback);
    int removeCallback(qv_fprintf_callback callback);

private:
    enum class CacheFault { none, underflow, corrupted };

    Record *take(size_t textSize, CacheFault *fault);
    void giveBack(Record *r);
    Record *allocate(size_t bytes);
    void commit(Record *r);
    void render(Record *r);
    void append(const char *text, size_t length);
    void writeLine();
    void openFile();
    void reportCacheFault(CacheFault fault);

    std::mutex queueLock_;   // cache and pending queue
    std::mutex outputLock_;  // output list and line buffer, for a whole flush
    std::mutex sinkLock_;    // sinks, switches, file name, callbacks

    // Finished records ready for reuse; cacheBytes_ is the sum of their sizes.
    RecordList cache_;
    size_t cacheBytes_ = 0;
    // Messages in the order they were started; the first may still be formatting.
    RecordList pending_;
    RecordList output_;
    RecordList written_;  // output lock

    char line_[kLineBufferSize];
    size_t lineLength_ = 0;

    char fileName_[kFileNameSize] = "";
    FILE *file_ = nullptr;
    qv_fprintf_callback callbacks_[QV_LOG_CALLBACK_SLOTS] = {};
    // Only the first switch starts on.
    int switches_[QV_LOG_OUT_SWITCHES] = {1, 0, 0, 0, 0, 0};
};

std::atomic<bool> g_loggerGone{false};

Logger &logger()
{
    // Built on first use; the language guarantees a single construction even when threads race.
    static Logger instance;
    return instance;
}

Logger::Logger()
{
    for (size_t i = 0; i < kPreparedRecords; ++i) {
        Record *r = allocate(sizeof(Record) + kInitialText);
        if (!r)
            break;
        // Marked complete so that giveBack accepts the prepared records into the cache.
        r->flags = kComplete;
        giveBack(r);
    }
}

Logger::~Logger()
{
    // Set first, so messages logged during or after destruction are dropped by logMessage.
    g_loggerGone = true;
    for (RecordList *list : {&cache_, &pending_, &output_, &written_})
        while (Record *r = list->popFront())
            free(r);
    if (file_)
        fclose(file_);
}

Record *Logger::allocate(size_t bytes)
{
    Record *r = static_cast<Record *>(malloc(bytes));
    if (r) {
        r->next = r->prev = nullptr;
        r->size = uint32_t(bytes);
        r->flags = 0;
    }
    return r;
}

// Queue lock held.
Record *Logger::take(size_t textSize, CacheFault *fault)
{
    // Takes the first cached record that is big enough. If none fits and the cache is full, the
    // smallest record is freed before a new one is allocated. walked counts the links followed; if
    // it differs from count, the list is reported corrupted and no record is returned.
    const size_t needed = textSize + sizeof(Record);
    size_t walked = 0;
    Record *smallest = nullptr;
    for (Record *r = cache_.first; r; r = r->next, ++walked) {
        if (r->size >= needed) {
            // A byte total below the record's size, or a zero count while a record is listed, is
            // reported as underflow, and a fresh record is allocated instead.
            if (cacheBytes_ < r->size || cache_.count == 0) {
                *fault = CacheFault::underflow;
                return allocate(needed);
            }
            cache_.remove(r);
            cacheBytes_ -= r->size;
            r->flags = 0;
            return r;
        }
        if (!smallest || r->size < smallest->size)
            smallest = r;
    }
    if (walked != cache_.count) {
        *fault = CacheFault::corrupted;
        return nullptr;
    }
    if (cache_.count >= kCacheMaxRecords && smallest) {
        cache_.remove(smallest);
        cacheBytes_ -= smallest->size;
        free(smallest);
    }
    return allocate(needed);
}

// Queue lock held.
void Logger::giveBack(Record *r)
{
    // Records that are incomplete, too large, or beyond the count or byte limits are freed rather
    // than cached.
    if ((r->flags & kComplete) && r->size < kCacheKeepBelow && cache_.count < kCacheMaxRecords &&
        cacheBytes_ < kCacheMaxBytes) {
        cache_.pushBack(r);
        cacheBytes_ += r->size;
    } else {
        free(r);
    }
}

void Logger::reportCacheFault(CacheFault fault)
{
    if (fault == CacheFault::underflow)
        qv_printf("\n[LOGGER]: cache underflow!");
    else if (fault == CacheFault::corrupted)
        sysdep_report_assert("logger", kCacheCorruptedLine, "0");
}

int Logger::print(const char *format, va_list args)
{
    CacheFault fault = CacheFault::none;
    Record *r;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        r = take(kInitialText, &fault);
        if (r) {
            r->time = localNow();
            // Joining pending now fixes the message's place in the output before it is formatted.
            pending_.pushBack(r);
        }
    }
    reportCacheFault(fault);
    if (!r)
        return 0;

    for (;;) {
        va_list copy;
        // vsnprintf works on a copy, so the arguments can be formatted again after the record
        // grows.
        va_copy(copy, args);
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): the analyser does not follow va_copy of a parameter
        const int written = vsnprintf(r->text(), r->capacity(), format, copy);
        va_end(copy);
        if (written < 0) {
            r->text()[0] = '\0';
            break;
        }
        const size_t needed = size_t(written);
        const size_t capacity = r->capacity();
        if (needed < capacity)
            break;
        // The new text size is the needed length plus the terminator, but at least 256 above the
        // old capacity. Capacity 256 with 300 needed gives 512; with 600 needed it gives 601.
        const size_t grown = needed + 1 > capacity + kGrowStep - 1 ? needed + 1 : capacity + kGrowStep;
        fault = CacheFault::none;
        Record *bigger;
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            bigger = take(grown, &fault);
            if (bigger) {
                bigger->time = localNow();
                // The bigger record takes r's place in pending so the message keeps its order,
                // restamped with the current time. r is incomplete, so giveBack frees it.
                pending_.replace(r, bigger);
            } else {
                pending_.remove(r);
            }
            giveBack(r);
        }
        reportCacheFault(fault);
        if (!bigger) {
            commit(nullptr);  // let the messages it held back go
            return 0;
        }
        r = bigger;
    }
    commit(r);
    return 1;
}

// Marks r complete (r may be null) and writes every complete message at the queue's head.
void Logger::commit(Record *r)
{
    // The output lock is held for the whole flush, so one commit's lines reach the sinks together
    // and in queue order.
    std::lock_guard<std::mutex> output(outputLock_);
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        while (Record *w = written_.popFront())
            giveBack(w);
        if (r)
            r->flags |= kComplete;
        // Only a complete run at the head moves on: a message still formatting holds back every
        // later one until its own commit.
        while (pending_.first && (pending_.first->flags & kComplete))
            output_.pushBack(pending_.popFront());
    }
    if (!output_.first)
        return;
    for (Record *o = output_.first; o; o = o->next)
        render(o);
    // Each commit empties the line buffer, so a message without a trailing newline is written now.
    if (lineLength_)
        writeLine();
    // Written records go back to the cache at the next commit, under the lock it takes anyway.
    while (Record *o = output_.popFront())
        written_.pushBack(o);
}

void Logger::render(Record *r)
{
    char prefix[kPrefixSize];
    const size_t prefixLength = formatPrefix(r->time, prefix);
    const char *text = r->text();
    // A prefix follows every newline, so "\nabc" comes out as a newline, the prefix, then "abc".
    // Text before the first newline gets no prefix.
    for (;;) {
        const char *lineEnd = strchr(text, '\n');
        if (!lineEnd) {
            append(text, strlen(text));
            return;
        }
        append(text, size_t(lineEnd - text) + 1);
        append(prefix, prefixLength);
        text = lineEnd + 1;
    }
}

void Logger::append(const char *text, size_t length)
{
    while (length) {
        // A full buffer is written out first, so long text reaches the sinks in pieces of at most
        // 8191 bytes.
        if (lineLength_ == kLineBufferFill)
            writeLine();
        size_t chunk = kLineBufferFill - lineLength_;
        if (chunk > length)
            chunk = length;
        memcpy(line_ + lineLength_, text, chunk);
        lineLength_ += chunk;
        text += chunk;
        length -= chunk;
    }
}

// Writes the line buffer to the sinks and empties it. Output lock held.
void Logger::writeLine()
{
    const char *text = line_;
    const size_t length = lineLength_;
    // The byte left spare by kLineBufferFill takes the terminator that callbacks receive.
    line_[length] = '\0';
    lineLength_ = 0;
    std::lock_guard<std::mutex> lock(sinkLock_);
    t_writingSinks = true;
    if (switches_[QV_LOG_OUT_STDOUT]) {
        fwrite(text, 1, length, stdout);
        fflush(stdout);
    }
    if (switches_[QV_LOG_OUT_FILE] && file_)
        writeAll(fileno(file_), text, length);  // unbuffered: each write reaches the file
    if (switches_[QV_LOG_OUT_CALLBACKS])
        for (qv_fprintf_callback callback : callbacks_)
            if (callback)
                callback(text);
    if (switches_[QV_LOG_OUT_DEBUGGER]) {
        // The system's debug output on this platform is the standard error stream.
        fwrite(text, 1, length, stderr);
    }
    t_writingSinks = false;
}

// Sink lock held.
void Logger::openFile()
{
    if (file_ || !fileName_[0])
        return;
    // Switch value 2 appends to the file; any other non-zero value truncates it.
    file_ = fopen(fileName_, switches_[QV_LOG_OUT_FILE] == kFileAppendValue ? "a" : "w");
}

int Logger::setOut(int index, int value)
{
    if (index < 0 || index >= QV_LOG_OUT_SWITCHES)
        return -1;
    std::lock_guard<std::mutex> lock(sinkLock_);
    switches_[index] = value;
    // Turning the file switch on opens a file only when none is open, so changing 1 to 2 while a
    // file is open does not reopen it.
    if (index == QV_LOG_OUT_FILE) {
        if (value == 0) {
            if (file_)
                fclose(file_);
            file_ = nullptr;
        } else {
            openFile();
        }
    }
    return 0;
}

int Logger::setFileName(const char *name)
{
    if (!name)
        name = "";
    char cut[kFileNameSize];
    snprintf(cut, sizeof cut, "%s", name);
    std::lock_guard<std::mutex> lock(sinkLock_);
    // The name is cut to 259 characters. Giving the current name again leaves the open file alone.
    if (strcmp(cut, fileName_) == 0)
        return 0;
    memcpy(fileName_, cut, sizeof cut);
    // Any other name closes the file and reopens it under the new name when the file switch is on.
    if (file_)
        fclose(file_);
    file_ = nullptr;
    if (switches_[QV_LOG_OUT_FILE])
        openFile();
    return 0;
}

int Logger::addCallback(qv_fprintf_callback callback)
{
    std::lock_guard<std::mutex> lock(sinkLock_);
    // The first empty slot takes the callback, with no check for duplicates; -1 means every slot
    // is in use.
    for (qv_fprintf_callback &slot : callbacks_)
        if (!slot) {
            slot = callback;
            return 0;
        }
    return -1;
}

int Logger::removeCallback(qv_fprintf_callback callback)
{
    if (!callback)
        return -1;
    std::lock_guard<std::mutex> lock(sinkLock_);
    // Only the first matching slot is cleared, so a callback added twice remains registered once.
    for (qv_fprintf_callback &slot : callbacks_)
        if (slot == callback) {
            slot = nullptr;
            return 0;
        }
    return -1;
}

std::atomic<int> g_debugLevel{QV_DEFAULT_DEBUG_LEVEL};

int logMessage(const char *format, va_list args)
{
    // Messages logged from inside a sink write on this thread, or after the logger is destroyed,
    // are dropped and return 0.
    if (t_writingSinks || g_loggerGone || !format)
        return 0;
    return logger().print(format, args);
}

}  // namespace

extern "C" {

int qv_vprintf(const char *format, va_list args)
{
    return logMessage(format, args);
}

int qv_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = logMessage(format, args);
    va_end(args);
    return result;
}

int qv_vfprintf(FILE *, const char *format, va_list args)
{
    return logMessage(format, args);
}

int qv_fprintf(FILE *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = logMessage(format, args);
    va_end(args);
    return result;
}

int qv_debug_trace(int level, const char *format, ...)
{
    // Messages above the current level return -1 without being formatted.
    if (level > g_debugLevel.load(std::memory_order_relaxed))
        return -1;
    va_list args;
    va_start(args, format);
    const int result = logMessage(format, args);
    va_end(args);
    return result;
}

int qv_set_debug_level(int level)
{
    // Returns the previous level.
    return g_debugLevel.exchange(level);
}

int qv_set_log_out(int index, int value)
{
    return logger().setOut(index, value);
}

int qv_set_log_file_name(const char *name)
{
    return logger().setFileName(name);
}

int qv_set_fprintf_callback(qv_fprintf_callback callback)
{
    return logger().addCallback(callback);
}

int qv_remove_fprintf_callback(qv_fprintf_callback callback)
{
    return logger().removeCallback(callback);
}

void sysdep_report_assert(const char *file, int line, const char *expression)
{
    // Logs a framed message and a syslog line, waits about 256 ms in 1 ms sleeps, then raises
    // SIGABRT.
    char stars[kAssertFrameWidth + 1];
    memset(stars, '*', kAssertFrameWidth);
    stars[kAssertFrameWidth] = '\0';
    if (!file)
        file = "";
    if (!expression)
        expression = "";
    qv_printf("\n\n\n%s\n*\n*  ASSERTION FAILED in file '%s' at line: %d with expression '%s'\n*\n%s\n ",
              stars, file, line, expression, stars);
    // %% prints a percent sign, so the fields come out as %file%, %line% and %expression%.
    qv_printf("\n[SYSLOG]: %X %%%s%% %%%d%% %%%s%%", kAssertCode, file, line, expression);
    // Give other threads' messages time to reach the sinks.
    for (int i = 0; i < kAssertDrainSleeps; ++i)
        usleep(kAssertDrainSleepUs);
    raise(SIGABRT);
    // Reached only when a SIGABRT handler returns.
    exit(kAssertExitStatus);
}

}  // extern "C"
