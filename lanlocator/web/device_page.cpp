/*
 * Builds the HTML of the device pages, the command confirmation and the short message pages by
 * appending to one string, and splits event-log lines into type code, time stamp and text.
 * detailOf copies what a device page needs out of a CDeviceRecord, and renderDevicePage turns that
 * copy into a page, so rendering works on copied data only. The helpers in the unnamed namespace
 * each append one section and pass every variable text through appendHtml. The page keeps its
 * structure through ids and data- attributes such as state, command-state, log and data-stream.
 */
#include "lanlocator/web/device_page.h"

#include "lanlocator/devices/device_record.h"
#include "lanlocator/devices/model_table.h"
#include "lanlocator/eventlog/base_event_log.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/texts/parameter_rows.h"
#include "lanlocator/web/html_text.h"
#include "lanlocator/web/state_timeline.h"
#include "lanlocator/web/web_string_ids.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

namespace rid = resources::ids;

// "dd.mm.yy HH:MM:SS.mmm" after the type code, then a blank.
constexpr size_t kStampLength = 21;

// Checks the shape of a stamp without reading its value: 'd' in the pattern takes any decimal
// digit and every other character must match exactly.
bool isStamp(std::string_view s)
{
    static constexpr std::string_view kPattern = "dd.dd.dd dd:dd:dd.ddd";
    // The length is checked first, so the loop below may index both strings with the same i.
    if (s.size() != kPattern.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // The cast to unsigned char keeps std::isdigit defined for bytes above 127.
        const bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
        if (kPattern[i] == 'd' ? !digit : s[i] != kPattern[i])
            return false;
    }
    return true;
}

// The value is escaped with appendHtml; name is written as given, and the callers pass only
// literals.
void appendHiddenField(std::string &out, const char *name, std::string_view value)
{
    out += "<input type=\"hidden\" name=\"";
    out += name;
    out += "\" value=\"";
    appendHtml(out, value);
    out += "\">";
}

void appendStateBadge(std::string &out, int state, const PageContext &context)
{
    // The state number appears both in the class st-N and in data-v, so styles and the script read
    // it without parsing the translated name.
    out += "<p id=\"state\" class=\"state badge st-" + std::to_string(state) + "\" data-v=\"" +
           std::to_string(state) + "\"><span class=\"dot\" aria-hidden=\"true\"></span><span class=\"stn\">";
    appendHtml(out, context.text(rid::stateName(state)));
    out += "</span></p>";
}

void appendParameters(std::string &out, const DeviceDetail &device, const PageContext &context)
{
    out += "<section class=\"params\" aria-labelledby=\"h-params\"><h2 id=\"h-params\">";
    appendHtml(out, context.text(rid::kParamColumnName));
    out += "</h2><table id=\"params\"><thead><tr><th scope=\"col\">";
    appendHtml(out, context.text(rid::kParamColumnName));
    out += "</th><th scope=\"col\">";
    appendHtml(out, context.text(rid::kParamColumnValue));
    out += "</th></tr></thead><tbody>";
    // Rows keep the order of device.parameters, which is the order texts::parameterRows produced.
    for (const auto &[name, value] : device.parameters) {
        out += "<tr><th scope=\"row\">";
        appendHtml(out, name);
        out += "</th><td>";
        appendHtml(out, value);
        out += "</td></tr>";
    }
    out += "</tbody></table></section>";
}

void appendLoginForm(std::string &out, const DeviceNotice &notice, const PageContext &context)
{
    // Only a failed login or a lock-out adds an error line. A lock-out shows notice.seconds in the
    // text.
    if (notice.kind == DeviceNotice::kLoginFailed || notice.kind == DeviceNotice::kLockedOut) {
        out += "<p class=\"notice error\" role=\"alert\">";
        appendHtml(out, notice.kind == DeviceNotice::kLockedOut
                            ? context.format(ids::kLockedOut, {notice.seconds})
                            : context.text(ids::kLoginFailed));
        out += "</p>";
    }
    out += "<p>";
    appendHtml(out, context.text(ids::kLoginForCommands));
    out += "</p><form class=\"login\" method=\"post\" action=\"/login\">";
    // The hidden field next carries the current page path, so the login can return to this device.
    appendHiddenField(out, "next", context.path);
    out += "<label for=\"user\">";
    appendHtml(out, context.text(ids::kUser));
    out += "</label><input id=\"user\" name=\"user\" autocomplete=\"username\" required><label "
           "for=\"password\">";
    appendHtml(out, context.text(ids::kPassword));
    out += "</label><input id=\"password\" name=\"password\" type=\"password\" "
           "autocomplete=\"current-password\" "
           "required><button type=\"submit\">";
    appendHtml(out, context.text(ids::kLogIn));
    out += "</button></form>";
}

void appendCommandState(std::string &out, const DeviceSummary &d, const DeviceNotice &notice,
                        const PageContext &context)
{
    out += "<div id=\"command-state\" role=\"status\">";
    // For these two kinds notice.command is dereferenced and must not be null.
    if (notice.kind == DeviceNotice::kCommandSent || notice.kind == DeviceNotice::kCommandNotSent) {
        const bool sent = notice.kind == DeviceNotice::kCommandSent;
        out += sent ? "<p class=\"notice\">" : "<p class=\"notice error\">";
        appendHtml(out, context.format(sent ? ids::kCommandSent : ids::kCommandNotSent,
                                       {context.text(notice.command->labelId)}));
        out += "</p>";
    }
    // A pending command takes precedence over the last result; the result of an ended command
    // shows only when nothing is pending.
    if (d.pendingCommand) {
        out += "<p class=\"pending\">";
        appendHtml(out, context.format(ids::kPendingCommand, {d.pendingCommand}));
        // The seconds left appear only once the command has a known deadline, as set by
        // summarizeDevice.
        if (d.commandAccepted) {
            out += ' ';
            appendHtml(out, context.format(ids::kCommandAccepted, {d.commandSecondsLeft}));
        }
        out += "</p>";
    } else if (d.anyCommandEnded) {
        out += "<p class=\"result\">";
        appendHtml(out, context.format(ids::kLastCommandResult, {d.commandResult}));
        out += "</p>";
    }
    out += "</div>";
}

void appendCommands(std::string &out, const DeviceDetail &device, const DeviceNotice &notice,
                    const PageContext &context)
{
    const DeviceSummary &d = device.summary;
    out += "<section class=\"commands\" aria-labelledby=\"h-commands\"><h2 id=\"h-commands\">";
    appendHtml(out, context.text(ids::kCommands));
    out += "</h2>";
    // The section has three forms, checked in order: no commands allowed, which gives only a
    // message; no user logged in, which gives the login form; otherwise the command state and one
    // form per command.
    if (!context.commandsAllowed) {
        out += "<p>";
        appendHtml(out, context.text(ids::kCommandsNeedSecureLink));
        out += "</p></section>";
        return;
    }
    if (context.user.empty()) {
        appendLoginForm(out, notice, context);
        out += "</section>";
        return;
    }
    appendCommandState(out, d, notice, context);
    // Buttons and flag boxes are rendered but disabled unless the device is online and has no
    // pending command, so the layout stays the same in every state.
    const bool ready = d.state == kStateOnline && !d.pendingCommand;
    const std::string action = context.path + "/command";
    out += "<div class=\"buttons\">";
    // Each command gets its own form, and each form carries the CSRF token and the action name,
    // posting to path + "/command".
    for (const WebCommand &c : webCommands()) {
        out += "<form method=\"post\" action=\"";
        appendHtml(out, action);
        out += "\">";
        appendHiddenField(out, "csrf", context.csrfToken);
        appendHiddenField(out, "action", c.action);
        if (c.hasFlag) {
            const std::string id = std::string("flag-") + c.action;
            out +=
                "<label class=\"flag\"><input type=\"checkbox\" name=\"flag\" value=\"1\" id=\"" + id + "\"";
            out += ready ? ">" : " disabled>";
            appendHtml(out, context.text(ids::kFlag));
            out += "</label>";
        }
        out += "<button type=\"submit\" data-command=\"";
        out += c.action;
        out += ready ? "\">" : "\" disabled>";
        appendHtml(out, context.text(c.labelId));
        out += "</button></form>";
    }
    out += "</div></section>";
}

void appendLogPager(std::string &out, unsigned page, unsigned pages, const PageContext &context)
{
    out += "<nav class=\"pager\" aria-label=\"";
    appendHtml(out, context.text(ids::kEventLog));
    out += "\">";
    // Pages count from the newest lines, so the link to page - 1 is labelled newer and the one to
    // page + 1 older. Page 1 has no newer link and the last page has no older link.
    if (page > 1) {
        out += "<a rel=\"prev\" href=\"";
        appendHtml(out, context.path);
        out += "?page=" + std::to_string(page - 1) + "\">";
        appendHtml(out, context.text(ids::kNewer));
        out += "</a>";
    }
    out += "<span>";
    appendHtml(out, context.format(ids::kPageOf, {page, pages}));
    out += "</span>";
    if (page < pages) {
        out += "<a rel=\"next\" href=\"";
        appendHtml(out, context.path);
        out += "?page=" + std::to_string(page + 1) + "\">";
        appendHtml(out, context.text(ids::kOlder));
        out += "</a>";
    }
    out += "</nav>";
}

}  // namespace

LogLineParts splitLogLine(std::string_view line)
{
    // An empty line still yields a part, with code 'E' and an empty stamp and text.
    if (line.empty())
        return {'E', {}, {}};
    // The returned views point into line, so they are valid only while the caller's string lives.
    LogLineParts parts{line[0], {}, line.substr(1)};
    // Needs more than 21 characters so that the blank at index 21 exists. For code 'I', a matching
    // stamp, a blank and then "boot", the stamp is those 21 characters and the text is "boot".
    // Without a stamp, the text is everything after the code and the stamp stays empty.
    if (parts.text.size() > kStampLength && isStamp(parts.text.substr(0, kStampLength)) &&
        parts.text[kStampLength] == ' ') {
        parts.stamp = parts.text.substr(0, kStampLength);
        parts.text.remove_prefix(kStampLength + 1);
    }
    return parts;
}

void appendLogLine(std::string &out, std::string_view line)
{
    const LogLineParts parts = splitLogLine(line);
    // Any code outside D, E, I, M and W gets the class lv-X, so an unknown code cannot create a
    // new class name.
    const bool known = std::string_view("DEIMW").find(parts.code) != std::string_view::npos;
    out += "<li class=\"lv lv-";
    out += known ? parts.code : 'X';
    out += "\"><span class=\"ts\">";
    appendHtml(out, parts.stamp);
    out += "</span> ";
    appendHtml(out, parts.text);
    out += "</li>";
}

DeviceDetail detailOf(const CDeviceRecord &record, const PageContext &context)
{
    DeviceDetail detail;
    // The summary takes the record lock itself, and the history is copied under a second, separate
    // hold of the same lock.
    detail.summary = summarizeDevice(record);
    {
        std::lock_guard<std::recursive_mutex> guard(record.lock);
        detail.history = record.stateHistory.changes();
    }
    // Parameter names and values are worded through context.text, so the detail is tied to the
    // page's language.
    for (texts::ParameterRow &row :
         texts::parameterRows(record.parameters(), [&](uint32_t id) { return context.text(id); }))
        detail.parameters.emplace_back(std::move(row.name), std::move(row.value));
    // Log lines are copied by index, oldest first, as record.eventLog gives them.
    detail.logLines.reserve(record.eventLog.count());
    for (size_t i = 0; i < record.eventLog.count(); ++i)
        detail.logLines.emplace_back(record.eventLog.line(i));
    return detail;
}

std::string renderDevicePage(const DeviceDetail &device, unsigned page, const DeviceNotice &notice,
                             const PageContext &context)
{
    const DeviceSummary &d = device.summary;
    const std::string key = deviceKey(d.deviceId);
    const size_t lineCount = device.logLines.size();
    // Rounds up with a minimum of 1. For example, 250 lines give 3 pages and 0 lines give 1 page,
    // so the pager always has a page to show.
    const unsigned pages =
        unsigned(std::max<size_t>(1, (lineCount + kLogLinesPerPage - 1) / kLogLinesPerPage));
    // An out-of-range page is pulled into range: 0 becomes 1, and 9 becomes 3 when there are 3
    // pages.
    page = std::clamp(page, 1U, pages);

    std::string out;
    // A size guess: a fixed part plus about 160 bytes for each log line shown.
    out.reserve(4096 + std::min(lineCount, kLogLinesPerPage) * 160);
    // data-log-page tells the script which log page is shown, and data-stream names the event
    // source for this device.
    beginPage(out, context, d.name,
              "data-page=\"device\" data-device=\"" + key + "\" data-stream=\"/events?device=" + key +
                  "\" data-log-page=\"" + std::to_string(page) + "\"");
    out += "<p class=\"back\"><a href=\"/\">";
    appendHtml(out, context.text(ids::kAllDevices));
    out += "</a></p><div class=\"head\"><h1>";
    appendHtml(out, d.name);
    out += "</h1>";
    appendStateBadge(out, d.state, context);
    out += "</div><div id=\"live\" class=\"cols\">";
    appendParameters(out, device, context);
    out +=
        "<div class=\"side\"><section class=\"history\" aria-labelledby=\"h-history\"><h2 id=\"h-history\">";
    appendHtml(out, context.text(ids::kTimelineTitle));
    out += "</h2>";
    appendStateTimeline(out, device.history, context);
    out += "</section>";
    appendCommands(out, device, notice, context);
    out +=
        "</div></div><section class=\"log\" aria-labelledby=\"h-log\"><div class=\"head\"><h2 id=\"h-log\">";
    appendHtml(out, context.text(ids::kEventLog));
    out += "</h2><a class=\"download\" href=\"/device/" + key + "/log.txt\" download>";
    appendHtml(out, context.text(ids::kDownloadLog));
    out += "</a></div>";
    appendLogPager(out, page, pages, context);
    // The placeholder adds to the empty list rather than replacing it, so the list element with id
    // log is always present.
    if (lineCount == 0) {
        out += "<p class=\"empty\">";
        appendHtml(out, context.text(rid::kLogPlaceholder));
        out += "</p>";
    }
    out += "<ol id=\"log\" class=\"lines\">";
    // Lines are shown newest first: n counts from the newest. With 250 lines, page 2 covers n 100
    // to 199, which are logLines[149] down to logLines[50].
    const size_t skip = size_t(page - 1) * kLogLinesPerPage;
    for (size_t n = skip; n < lineCount && n < skip + kLogLinesPerPage; ++n)
        appendLogLine(out, device.logLines[lineCount - 1 - n]);
    out += "</ol></section>";
    endPage(out);
    return out;
}

std::string renderCommandConfirmation(const DeviceSummary &device, const WebCommand &command, bool flag,
                                      const PageContext &context)
{
    std::string out;
    const std::string title = context.text(rid::kCaptionCommandQuestion);
    beginPage(out, context, title, "data-page=\"confirm\"");
    out += "<h1>";
    appendHtml(out, title);
    out += "</h1><form class=\"confirm\" method=\"post\" action=\"";
    appendHtml(out, context.path);
    out += "\"><p class=\"question\">";
    // The question names the device through a placeholder in the command's own text.
    appendHtml(out, context.format(command.questionId, {device.name}));
    out += "</p><p><b>";
    appendHtml(out, context.text(command.labelId));
    out += "</b>";
    // The flag is named only if the command has one and it was ticked.
    if (command.hasFlag && flag) {
        out += " \xE2\x80\x94 ";
        appendHtml(out, context.text(ids::kFlag));
    }
    out += "</p>";
    // The form posts back to the same path with confirmed=1 and the flag always as "1" or "0", so
    // the second request carries everything the first one chose.
    appendHiddenField(out, "csrf", context.csrfToken);
    appendHiddenField(out, "action", command.action);
    appendHiddenField(out, "flag", flag ? "1" : "0");
    appendHiddenField(out, "confirmed", "1");
    out += "<button type=\"submit\" id=\"confirm\">";
    appendHtml(out, context.text(ids::kConfirm));
    // Cancel returns to the device page, built from the same device key as the page address.
    out += "</button> <a href=\"/device/" + deviceKey(device.deviceId) + "\">";
    appendHtml(out, context.text(ids::kCancel));
    out += "</a></form>";
    endPage(out);
    return out;
}

std::string renderMessagePage(uint32_t textId, const PageContext &context)
{
    std::string out;
    const std::string text = context.text(textId);
    beginPage(out, context, text, "data-page=\"message\"");
    out += "<h1>";
    appendHtml(out, text);
    out += "</h1><p><a href=\"/\">";
    appendHtml(out, context.text(ids::kAllDevices));
    out += "</a></p>";
    endPage(out);
    return out;
}

std::string eventLogText(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines) {
        // Drops only the first character, the type code, so the stamp stays in the saved text. An
        // empty line becomes an empty line, and every line ends with a newline.
        if (!line.empty())
            out.append(line, 1);
        out += '\n';
    }
    return out;
}

}  // namespace web
