#include "lanlocator/metrics/metrics_exposition.h"

#include "lanlocator/devices/model_table.h"
#include "lanlocator/metrics/valid_utf8.h"
#include "qscrt/inet_addr.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

struct Family {
    const char *name;
    const char *type;
    const char *help;
};

constexpr Family kState = {"lanlocator_device_state", "gauge",
                           "Device state: 0 not registered, 1 idle, 2 connecting, 3 not answering, 4 online, "
                           "5 restarting, 6 shutting down."};
constexpr Family kUp = {"lanlocator_device_up", "gauge",
                        "1 while the device is online (state 4 or above), else 0."};
constexpr Family kStateChanges = {"lanlocator_device_state_changes_total", "counter",
                                  "State changes of the device since the locator started."};
constexpr Family kLastReport = {"lanlocator_device_last_report_timestamp_seconds", "gauge",
                                "Unix time of the device's last parameter report."};
constexpr Family kCommandResults = {"lanlocator_device_command_results_total", "counter",
                                    "Commands that ended, by action and result code (0 is success)."};
constexpr Family kInfo = {"lanlocator_device_info", "gauge",
                          "What the device last reported: mode, versions and addresses. Always 1."};
constexpr Family kKnown = {"lanlocator_devices_known", "gauge", "Devices in the locator's list."};
constexpr Family kOnline = {"lanlocator_devices_online", "gauge", "Devices online (state 4 or above)."};
constexpr Family kLibrary = {"lanlocator_switch_library_loaded", "gauge",
                             "1 when the switch library is loaded and devices are polled, else 0."};

constexpr const char *kUnknownModel = "unknown";
constexpr const char *kOverflowLabel = "other";  // command outcomes beyond the per-device limit
constexpr int kMsPerSecond = 1000;

// Device modes by the names operators know; any other value by its number.
constexpr std::pair<uint32_t, const char *> kModeNames[] = {{1, "recovery"}, {3, "update"}, {4, "normal"}};

void appendFamily(std::string &out, const Family &family)
{
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += family.type;
    out += '\n';
}

template <class Number>
void appendNumber(std::string &out, Number value)
{
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// name{labels} value
template <class Number>
void appendSample(std::string &out, const char *name, const std::string &labels, Number value)
{
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    appendNumber(out, value);
    out += '\n';
}

// Adds name="value" to a label list.
void appendLabel(std::string &labels, const char *name, std::string_view value)
{
    if (!labels.empty())
        labels += ',';
    labels += name;
    labels += "=\"";
    appendLabelValue(labels, value);
    labels += '"';
}

std::string dotted(uint32_t address)
{
    char text[INETADDR_STR_SIZE];
    return inetaddr_to_str(address, text);
}

// device="...",id="...",model="...",address="..."
std::string deviceLabels(const DeviceSnapshot &d)
{
    std::string labels;
    appendLabel(labels, "device", d.name);
    char id[9];
    std::snprintf(id, sizeof id, "%08X", d.deviceId);
    appendLabel(labels, "id", id);
    const DeviceModel *model = modelByCode(d.modelCode);
    appendLabel(labels, "model", model ? model->listText : kUnknownModel);
    appendLabel(labels, "address", d.address ? dotted(d.address) : std::string());
    return labels;
}

std::string versionText(const uint32_t parts[4])
{
    char text[32];
    std::snprintf(text, sizeof text, "%01X.%01X.%02X.%04X", parts[0], parts[1], parts[2], parts[3]);
    return text;
}

std::string modeText(uint32_t mode)
{
    for (const auto &[value, name] : kModeNames)
        if (mode == value)
            return name;
    return std::to_string(mode);
}

// The info series' own labels: only what the device reported.
std::string infoLabels(const std::string &device, const ReportedParameters &p)
{
    constexpr const char *kVersionNames[4] = {"boot_loader_version", "firmware_version",
                                              "application_version", "configuration_version"};
    std::string labels = device;
    if (p.presentMask & kBitMode)
        appendLabel(labels, "mode", modeText(p.mode));
    for (int v = 0; v < 4; ++v)
        if (p.presentMask & (kBitTag2 << v))
            appendLabel(labels, kVersionNames[v], versionText(p.versions[v]));
    if (p.presentMask & kBitTag6) {
        char text[48];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", p.tag6[0], p.tag6[1], p.tag6[2], p.tag6[3]);
        appendLabel(labels, "hardware_revision", text);
    }
    if (p.presentMask & kBitKind) {
        char text[24];
        std::snprintf(text, sizeof text, "%u.%u", p.kindHigh, p.kindLow);
        appendLabel(labels, "protocol_version", text);
    }
    if (p.presentMask & kBitResponse)
        appendLabel(labels, "response_address", dotted(p.responseAddress));
    if (p.presentMask & kBitTag7)
        appendLabel(labels, "reported_address", dotted(p.tag7Address));
    return labels;
}

bool isUp(int state)
{
    return state >= kStateOnline;
}

}  // namespace

void appendLabelValue(std::string &out, std::string_view text)
{
    const std::string valid = validUtf8(text);
    for (char c : valid) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
}

std::string formatMetrics(const FleetSnapshot &fleet)
{
    std::vector<std::string> labels;
    labels.reserve(fleet.devices.size());
    size_t online = 0;
    for (const DeviceSnapshot &d : fleet.devices) {
        labels.push_back(deviceLabels(d));
        online += isUp(d.state);
    }

    std::string out;
    out.reserve(1024 + fleet.devices.size() * 1024);
    const size_t count = fleet.devices.size();
    appendFamily(out, kState);
    for (size_t i = 0; i < count; ++i)
        appendSample(out, kState.name, labels[i], fleet.devices[i].state);
    appendFamily(out, kUp);
    for (size_t i = 0; i < count; ++i)
        appendSample(out, kUp.name, labels[i], isUp(fleet.devices[i].state) ? 1 : 0);
    appendFamily(out, kStateChanges);
    for (size_t i = 0; i < count; ++i)
        appendSample(out, kStateChanges.name, labels[i], fleet.devices[i].statistics.stateChanges);
    appendFamily(out, kLastReport);
    for (size_t i = 0; i < count; ++i) {
        const int64_t ms = fleet.devices[i].statistics.lastReportMs;
        if (ms > 0)
            appendSample(out, kLastReport.name, labels[i], double(ms) / kMsPerSecond);
    }
    appendFamily(out, kCommandResults);
    for (size_t i = 0; i < count; ++i) {
        const DeviceStatistics &s = fleet.devices[i].statistics;
        auto append = [&](const char *action, const std::string &code, uint64_t total) {
            std::string series = labels[i];
            appendLabel(series, "action", action);
            appendLabel(series, "code", code);
            appendSample(out, kCommandResults.name, series, total);
        };
        for (size_t o = 0; o < s.outcomeCount; ++o)
            append(s.outcomes[o].command, std::to_string(s.outcomes[o].result), s.outcomes[o].count);
        const DeviceStatistics::CommandOutcome &overflow =
            s.outcomes[DeviceStatistics::kMaxCommandOutcomes - 1];
        if (overflow.count)
            append(kOverflowLabel, kOverflowLabel, overflow.count);
    }
    appendFamily(out, kInfo);
    for (size_t i = 0; i < count; ++i)
        appendSample(out, kInfo.name, infoLabels(labels[i], fleet.devices[i].reported), 1);
    appendFamily(out, kKnown);
    appendSample(out, kKnown.name, std::string(), count);
    appendFamily(out, kOnline);
    appendSample(out, kOnline.name, std::string(), online);
    appendFamily(out, kLibrary);
    appendSample(out, kLibrary.name, std::string(), fleet.switchLibraryLoaded ? 1 : 0);
    return out;
}
