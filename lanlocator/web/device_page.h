#pragma once
#include "lanlocator/devices/state_history.h"
#include "lanlocator/web/device_summary.h"
#include "lanlocator/web/page_context.h"
#include "lanlocator/web/web_command.h"

#include <string>
#include <utility>
#include <vector>

class CDeviceRecord;

namespace web {

// What the device page shows, copied from the record under its locks.
struct DeviceDetail {
    DeviceSummary summary;
    std::vector<std::pair<std::string, std::string>> parameters;  // as the window's parameter view
    std::vector<std::string> logLines;                            // type code + stamp + text, oldest first
    std::vector<StateHistory::Change> history;
};

// The parameters are worded in the page's language.
DeviceDetail detailOf(const CDeviceRecord &record, const PageContext &context);

// What the page says beside the data, after a login or a command.
struct DeviceNotice {
    enum Kind { kNone, kLoginFailed, kLockedOut, kCommandSent, kCommandNotSent };
    Kind kind = kNone;
    unsigned seconds = 0;  // of a lock-out
    const WebCommand *command = nullptr;
};

inline constexpr size_t kLogLinesPerPage = 100;

// The page "/device/<id>": header with the state, the parameters, the 24-hour timeline, the
// commands (or the login, or why there are none) and the event log, newest first, page
// `page` (1-based) of kLogLinesPerPage lines.
std::string renderDevicePage(const DeviceDetail &device, unsigned page, const DeviceNotice &notice,
                             const PageContext &context);

// The confirmation asked before a command is sent.
std::string renderCommandConfirmation(const DeviceSummary &device, const WebCommand &command, bool flag,
                                      const PageContext &context);

// A short page with one message and a link back (not found, refused).
std::string renderMessagePage(uint32_t textId, const PageContext &context);

// The event log as the window saves it: each line without its type code, oldest first.
std::string eventLogText(const std::vector<std::string> &lines);

// A log line's parts: type code, time stamp and text.
struct LogLineParts {
    char code;
    std::string_view stamp;
    std::string_view text;
};
LogLineParts splitLogLine(std::string_view line);
// One line of the log's list, coloured by its type code.
void appendLogLine(std::string &out, std::string_view line);

}  // namespace web
