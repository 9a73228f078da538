#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lanlocator/eventlog/base_event_log.h"
#include "lanlocator/resources/text_format.h"

namespace eventlog {

// A device's event log: a ring of the last 1000 lines, each "T" + time stamp + text, where T
// is the one-letter type code (D, E, I, M, W) that colours the line. Texts come from the
// current locale bundle by string id; their first character is the type code. With autolog
// on, every new line is appended (without its type code) to "<name>.log" in the log directory.
//
// Memory: the ring's slots are one block of kCapacity * kSlotBytes taken with the log, as
// every line of polling (states, parameters, versions, addresses, in English and Russian)
// fits a slot; a longer one (a command, an error with the system's text) is kept on the
// heap only until its slot is written again. So a log holds about 106 KB (256 devices:
// 27 MB) plus the longer lines it holds at the moment, however long it runs: no slot keeps
// the room of a line that has gone.
class CEventLog : public CBaseEventLog {
public:
    static constexpr size_t kCapacity = 1000;
    static constexpr size_t kMaxLineLength = 4095;  // the 4096-byte composition buffer
    static constexpr size_t kSlotBytes = 96;

    // Told on the thread that added the line: the autolog file failed to take a line after it
    // last took one (the errno value), once per run of failures.
    using AutologListener = std::function<void(const std::string &path, int error)>;

    explicit CEventLog(std::recursive_mutex *lock = nullptr);

    // Before lines are added from other threads.
    void setAutologListener(AutologListener listener);

    size_t count() const override;
    std::string entry(size_t index) const override;
    // The stored line, type code first; valid while the lock is held and nothing is added.
    std::string_view line(size_t index) const;
    void clear() override;
    // Lines added since the log was made (clearing does not count back): how far the ring has
    // turned since a reader last looked.
    uint64_t linesAdded() const;

    // String `stringId` filled with the arguments.
    template <class... Args>
    void addMessage(uint32_t stringId, const Args &...args)
    {
        addMessageArgs(stringId, {resources::FormatArg(args)...});
    }
    // String `stringId` filled with the arguments, then the text of string 120, the error code
    // in decimal and the system's text for the code: "<text> <120> (<code>). '<system text>'".
    template <class... Args>
    void addError(uint32_t stringId, int errorCode, const Args &...args)
    {
        addErrorArgs(stringId, errorCode, {resources::FormatArg(args)...});
    }
    // A composed line of any source: first character the type code, then the text; the time
    // stamp is inserted after the code.
    void addText(std::string_view codeAndText);
    // An already stamped line ("T" + time stamp + text), stored as it is. With autolog on it is
    // appended to the file too; a line the file cannot take stays in memory, and the first
    // failure of a run is told in the log itself (string 313) and to the autolog listener.
    void addLine(std::string_view line);

    // Name becomes "<device name>_<YYYY_MM_DD_HH_MM_SS>" (local time, now); the device name is
    // made safe as a file name.
    void setName(std::string_view deviceName) override;
    void deleteLogFile() override;
    // "<directory>/<name>.log"
    std::string logFilePath() const;

    void addMessageArgs(uint32_t stringId, std::initializer_list<resources::FormatArg> args);
    void addErrorArgs(uint32_t stringId, int errorCode, std::initializer_list<resources::FormatArg> args);

protected:
    std::string savedLine(size_t index) const override;  // the line without its type code

private:
    // Into the ring only; true when autolog asks for the file too (its path in `autologPath`).
    void store(std::string_view text, std::string *autologPath);
    void appendToAutolog(const std::string &path, std::string_view text);

    AutologListener autologListener_;
    bool autologFailing_ = false;    // in a run of failed autolog writes (adding thread only)
    std::vector<char> slots_;        // kCapacity slots of kSlotBytes
    std::vector<uint16_t> lengths_;  // of each slot's line
    std::vector<std::unique_ptr<char[]>> longLines_;  // a line longer than its slot, else null
    size_t next_ = 0;
    size_t filled_ = 0;
    uint64_t added_ = 0;
};

// "dd.mm.yy HH:MM:SS.mmm " of the clock's local time.
std::string timeStamp();

}  // namespace eventlog
