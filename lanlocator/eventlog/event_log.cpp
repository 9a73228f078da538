/*
 * Keeps a ring of event lines in fixed-size slots and uses the heap only for lines longer than a
 * slot. It builds each line from a type code, a time stamp and formatted text, and can also append
 * each line to a per-log file. Lines enter through addLine, which stores them under the lock and
 * takes the autolog path there. The file write happens after the lock is released. A failed write
 * is logged once per run of failures, through store with no path, so the failure line never goes
 * to the file.
 */
#include "lanlocator/eventlog/event_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "lanlocator/eventlog/safe_file_name.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/storage/whole_file.h"
#include "platform/last_error.h"

namespace eventlog {

namespace {

constexpr char kDefaultTypeCode = 'E';
constexpr int kExtendedInternetError = 12003;
constexpr const char *kLogExtension = ".log";
constexpr mode_t kAutologMode = 0666;  // as the umask allows
static_assert(CEventLog::kMaxLineLength <= UINT16_MAX, "a slot's length is 16 bits");

// Bytes of the UTF-8 character at the start of `text` (the type code is one character).
size_t firstCharacterLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    // Lead bytes below 0xC0 (ASCII or a stray continuation byte) count as one byte; 0xD0 gives 2
    // and 0xE2 gives 3, and the result never runs past the end of the text.
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(length, text.size());
}

// The first `limit` bytes of `text` or fewer, without splitting a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    // Steps back over continuation bytes at the cut. With limit 5 and a two-byte character in
    // bytes 4 and 5, byte 5 is a continuation byte, so the cut moves to 4.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Cuts `line` to `limit` bytes without splitting a UTF-8 character.
void truncateUtf8(std::string &line, size_t limit)
{
    line.resize(utf8Prefix(line, limit).size());
}

// Text that is pasted into a format must not be read as conversions.
std::string escapePercent(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

std::string localTime(const char *format, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[64];
    // strftime returns 0 when the result does not fit, which gives an empty string.
    const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

std::string localTime(const char *format)
{
    return localTime(format, std::time(nullptr));
}

// "T" + time stamp + the rest of the format filled with the arguments.
std::string composeLine(std::string_view format, std::initializer_list<resources::FormatArg> args)
{
    const size_t codeLength = firstCharacterLength(format);
    // An empty format still gets the default code, so every line starts with a type code and a
    // stamp.
    std::string line =
        codeLength ? std::string(format.substr(0, codeLength)) : std::string(1, kDefaultTypeCode);
    line += timeStamp();
    line += resources::formatText(format.substr(codeLength), args);
    // The cut comes after formatting, because the arguments can make the line longer than its
    // format.
    truncateUtf8(line, CEventLog::kMaxLineLength);
    return line;
}

}  // namespace

std::string timeStamp()
{
    // Seconds and milliseconds of one clock reading, so that stamps never run backwards.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char millis[8];
    // tv_nsec is below one billion, so the field runs from 000 to 999 and fits the buffer together
    // with the dot, the blank and the terminator.
    std::snprintf(millis, sizeof millis, ".%03u ", static_cast<unsigned>(now.tv_nsec / 1000000));
    return localTime("%d.%m.%y %H:%M:%S", now.tv_sec) + millis;
}

CEventLog::CEventLog(std::recursive_mutex *lock)
    : CBaseEventLog(lock), slots_(kCapacity * kSlotBytes), lengths_(kCapacity), longLines_(kCapacity)
{
}

size_t CEventLog::count() const
{
    LogLock guard(*this);
    return filled_;
}

std::string_view CEventLog::line(size_t index) const
{
    LogLock guard(*this);
    if (index >= filled_)
        return {};
    // Once the ring is full, the oldest line sits at next_. With next_ = 3, index 0 is slot 3 and
    // index 999 is slot 2.
    const size_t slot = filled_ < kCapacity ? index : (next_ + index) % kCapacity;
    const char *text = longLines_[slot] ? longLines_[slot].get() : slots_.data() + slot * kSlotBytes;
    return {text, lengths_[slot]};
}

std::string CEventLog::entry(size_t index) const
{
    LogLock guard(*this);
    return std::string(line(index));
}

void CEventLog::clear()
{
    {
        LogLock guard(*this);
        filled_ = 0;
        next_ = 0;
        markDirty();
    }
    reportChange();
}

uint64_t CEventLog::linesAdded() const
{
    LogLock guard(*this);
    return added_;
}

std::string CEventLog::savedLine(size_t index) const
{
    const std::string_view text = line(index);
    // The saved form drops the type code but keeps the stamp and the text.
    return std::string(text.substr(firstCharacterLength(text)));
}

void CEventLog::setAutologListener(AutologListener listener)
{
    autologListener_ = std::move(listener);
}

void CEventLog::store(std::string_view text, std::string *autologPath)
{
    {
        LogLock guard(*this);
        // The cut at kMaxLineLength keeps whole UTF-8 characters and keeps the length within the
        // 16 bits of lengths_.
        const std::string_view kept = utf8Prefix(text, kMaxLineLength);
        std::unique_ptr<char[]> &longLine = longLines_[next_];
        if (kept.size() <= kSlotBytes) {
            std::copy(kept.begin(), kept.end(), slots_.data() + next_ * kSlotBytes);
            // Releasing the old long line here frees the heap room of the line being overwritten.
            longLine.reset();
        } else {
            longLine = std::make_unique_for_overwrite<char[]>(kept.size());
            std::copy(kept.begin(), kept.end(), longLine.get());
        }
        lengths_[next_] = static_cast<uint16_t>(kept.size());
        next_ = (next_ + 1) % kCapacity;
        if (filled_ < kCapacity)
            ++filled_;
        ++added_;
        markDirty();
        if (autologPath && autolog())
            *autologPath = logFilePath();
    }
    reportChange();
}

void CEventLog::addLine(std::string_view text)
{
    std::string autologPath;
    store(text, &autologPath);
    // The path stays empty when autolog is off. The file gets the line without its type code.
    if (!autologPath.empty())
        appendToAutolog(autologPath, text.substr(firstCharacterLength(text)));
}

void CEventLog::appendToAutolog(const std::string &path, std::string_view body)
{
    // Written after the lock is released, as one write, so a failure leaves whole lines only.
    int error = 0;
    std::string line(body);
    line += '\n';
    if (storage::appendWhole(path, line, kAutologMode, error)) {
        // A success ends any run of failures, so the next failure is reported again.
        autologFailing_ = false;
        return;
    }
    // Within a run, further failures stay silent, and the lines stay in memory only.
    if (autologFailing_)
        return;
    autologFailing_ = true;
    const std::string reason = storage::errorText(error);
    // Passing no path keeps the failure line out of the file that just failed, so this call cannot
    // recurse.
    store(composeLine(resources::loadString(resources::ids::kLogAutologFailed).value_or(std::string()),
                      {resources::FormatArg(path), resources::FormatArg(reason)}),
          nullptr);
    if (autologListener_)
        autologListener_(path, error);
}

void CEventLog::addText(std::string_view codeAndText)
{
    const size_t codeLength = firstCharacterLength(codeAndText);
    // Works like composeLine, but the text is taken as it is, without formatting; store cuts it to
    // kMaxLineLength.
    std::string line =
        codeLength ? std::string(codeAndText.substr(0, codeLength)) : std::string(1, kDefaultTypeCode);
    line += timeStamp();
    line += codeAndText.substr(codeLength);
    addLine(line);
}

void CEventLog::addMessageArgs(uint32_t stringId, std::initializer_list<resources::FormatArg> args)
{
    addLine(composeLine(resources::loadString(stringId).value_or(std::string()), args));
}

void CEventLog::addErrorArgs(uint32_t stringId, int errorCode,
                             std::initializer_list<resources::FormatArg> args)
{
    // The message's own placeholders stay; the pasted texts are escaped so that they print as they are.
    std::string format = resources::loadString(stringId).value_or(std::string());
    format += ' ';
    format += escapePercent(resources::loadString(resources::ids::kErrorConnective).value_or(std::string()));
    format += " (" + std::to_string(errorCode) + ").";
    std::string text = platform::errorText(static_cast<uint32_t>(errorCode));
    // A system text can end in line breaks, which would split the line in the file.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        format += " '" + escapePercent(text) + "'";
    addLine(composeLine(format, args));
    // Only this code adds a second line, and it comes after the error line itself.
    if (errorCode == kExtendedInternetError) {
        // This platform has no internet access library to ask for the extended error.
        addMessage(resources::ids::kLogExtendedError, 0u, "");
    }
}

void CEventLog::setName(std::string_view deviceName)
{
    // The stamp gives each call a new file name.
    CBaseEventLog::setName(safeFileName(deviceName) + "_" + localTime("%Y_%m_%d_%H_%M_%S"));
}

std::string CEventLog::logFilePath() const
{
    const std::string file = name() + kLogExtension;
    const std::string folder = directory();
    return folder.empty() ? file : (std::filesystem::path(folder) / file).string();
}

void CEventLog::deleteLogFile()
{
    std::error_code ignored;
    // A missing file or a failed removal is ignored.
    std::filesystem::remove(logFilePath(), ignored);
}

}  // namespace eventlog
