/*
 * Renders a fleet snapshot as Prometheus text exposition. Each family writes its HELP and TYPE
 * lines, then one sample per device under that device's label set; the process-wide single-sample
 * families follow. Device labels are built once and reused by every family. Numbers go through
 * to_chars and the small NumberText buffer, and every label value passes through appendLabelValue,
 * so a device name cannot break the format.
 */
#include "lanlocator/metrics/metrics_exposition.h"

#include "lanlocator/devices/model_table.h"
#include "lanlocator/metrics/valid_utf8.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// Name, type and help text of one metric family. None of the help texts here holds a backslash or
// line feed, so appendFamily writes them unescaped.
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

constexpr Family kProcessCpu = {"process_cpu_seconds_total", "counter",
                                "User and system CPU time used, in seconds."};
constexpr Family kProcessStart = {"process_start_time_seconds", "gauge", "Unix time the process started."};
constexpr Family kProcessResident = {"process_resident_memory_bytes", "gauge", "Resident memory in bytes."};
constexpr Family kProcessVirtual = {"process_virtual_memory_bytes", "gauge", "Virtual memory in bytes."};
constexpr Family kProcessOpenFds = {"process_open_fds", "gauge", "Open file descriptors."};
constexpr Family kProcessMaxFds = {"process_max_fds", "gauge", "Limit on open file descriptors."};

constexpr const char *kUnknownModel = "unknown";
constexpr const char *kOverflowLabel = "other";  // command outcomes beyond the per-device limit
constexpr int kMsPerSecond = 1000;
// Sizes the output up front: one share per device plus one for the process-wide families, so 10
// devices reserve 11 × 1024 = 11264 bytes.
constexpr size_t kBytesPerDevice = 1024;  // a full info series included

// Device modes by the names operators know; any other value by its number.
constexpr std::pair<uint32_t, const char *> kModeNames[] = {{1, "recovery"}, {3, "update"}, {4, "normal"}};

// Written once before a family's samples, for example "# HELP lanlocator_devices_known Devices in
// the locator's list." followed by "# TYPE lanlocator_devices_known gauge".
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
    // Formats without locale or allocation; only the characters up to result.ptr are appended.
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
    // Adds a comma only when a label is already present, so labels can be chained onto an existing
    // set such as a device's.
    if (!labels.empty())
        labels += ',';
    labels += name;
    labels += "=\"";
    appendLabelValue(labels, value);
    labels += '"';
}

// Numbers as label text without printf, which would be most of a scrape's cost.
class NumberText {
public:
    NumberText &decimal(uint32_t value)
    {
        // Writes at end_ and moves end_ past the text, so calls chain:
        // decimal(10).dot().decimal(0) reads "10.0".
        end_ = std::to_chars(end_, text_ + sizeof text_, value).ptr;
        return *this;
    }
    // Upper-case hex with at least width digits, as "%0*X".
    NumberText &hex(uint32_t value, int width)
    {
        constexpr char kDigits[] = "0123456789ABCDEF";
        // Counts the significant hex digits, at least one: 0x1A3 gives 3. The loop stops at 8, the
        // most a 32-bit value has.
        int digits = 1;
        while (digits < 8 && (value >> (4 * digits)) != 0)
            ++digits;
        // Pads with leading zeros up to width but never cuts digits: hex(0x1A3, 4) writes "01A3",
        // while hex(0x1A3, 2) still writes "1A3".
        for (int shift = 4 * (std::max(width, digits) - 1); shift >= 0; shift -= 4)
            *end_++ = kDigits[(value >> shift) & 0xF];
        return *this;
    }
    NumberText &dot()
    {
        *end_++ = '.';
        return *this;
    }
    std::string_view view() const { return {text_, size_t(end_ - text_)}; }

private:
    char text_[48];
    char *end_ = text_;
};

NumberText dotted(uint32_t address)  // network order
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(&address);
    NumberText text;
    text.decimal(bytes[0]).dot().decimal(bytes[1]).dot().decimal(bytes[2]).dot().decimal(bytes[3]);
    return text;
}

// "%01X.%01X.%02X.%04X", as the device views show versions.
NumberText versionText(const uint32_t parts[4])
{
    // With these widths, the parts {1, 2, 0x1B, 3} become "1.2.1B.0003".
    constexpr int kWidths[4] = {1, 1, 2, 4};
    NumberText text;
    for (int i = 0; i < 4; ++i) {
        if (i)
            text.dot();
        text.hex(parts[i], kWidths[i]);
    }
    return text;
}

// device="...",id="...",model="...",address="..."
std::string deviceLabels(const DeviceSnapshot &d)
{
    std::string labels;
    appendLabel(labels, "device", d.name);
    appendLabel(labels, "id", NumberText().hex(d.deviceId, 8).view());
    const DeviceModel *model = modelByCode(d.modelCode);
    // A code missing from the model table is labelled with the fixed text, not with its number.
    appendLabel(labels, "model", model ? model->listText : kUnknownModel);
    // An unset address (0) gives address="", so every device carries the same four label names.
    appendLabel(labels, "address", d.address ? dotted(d.address).view() : std::string_view());
    return labels;
}

// The info series' own labels: only what the device reported.
std::string infoLabels(const std::string &device, const zncph::ParameterBlock &p)
{
    using namespace zncph;
    constexpr const char *kVersionNames[4] = {"boot_loader_version", "firmware_version",
                                              "application_version", "configuration_version"};
    // Starts from the device's labels so the info series shares their identity, then adds only the
    // fields whose presentMask bit is set.
    std::string labels = device;
    if (p.presentMask & kBitDeviceMode) {
        const auto known = std::find_if(std::begin(kModeNames), std::end(kModeNames),
                                        [&](const auto &mode) { return mode.first == p.deviceMode; });
        // A mode listed in kModeNames is written by its name; any other value is written as its
        // decimal, so 2 gives mode="2".
        appendLabel(labels, "mode",
                    known != std::end(kModeNames) ? std::string_view(known->second)
                                                  : NumberText().decimal(p.deviceMode).view());
    }
    for (int v = 0; v < kVersionCount; ++v)
        if (p.presentMask & kVersionBits[v])
            appendLabel(labels, kVersionNames[v], versionText(versionParts(p, v)).view());
    if (p.presentMask & kBitHardwareRevision) {
        const uint32_t *h = p.hardwareRevision;
        NumberText text;
        text.decimal(h[0]).dot().decimal(h[1]).dot().decimal(h[2]).dot().decimal(h[3]);
        appendLabel(labels, "hardware_revision", text.view());
    }
    if (p.presentMask & kBitProtocolVersion)
        appendLabel(labels, "protocol_version",
                    NumberText().decimal(p.protocolVersion[0]).dot().decimal(p.protocolVersion[1]).view());
    if (p.presentMask & kBitResponseAddress)
        appendLabel(labels, "response_address", dotted(p.responseAddress).view());
    if (p.presentMask & kBitReportedAddress)
        appendLabel(labels, "reported_address", dotted(p.reportedAddress).view());
    return labels;
}

bool isUp(int state)
{
    // Any state at or above kStateOnline counts as up, including the states numbered after it.
    return state >= kStateOnline;
}

// A family of one sample without labels.
template <class Number>
void appendSingle(std::string &out, const Family &family, Number value)
{
    appendFamily(out, family);
    appendSample(out, family.name, std::string(), value);
}

void appendProcess(std::string &out, const ProcessSnapshot &p)
{
    appendSingle(out, kProcessCpu, p.cpuSeconds);
    appendSingle(out, kProcessStart, p.startTimeSeconds);
    appendSingle(out, kProcessResident, p.residentBytes);
    appendSingle(out, kProcessVirtual, p.virtualBytes);
    appendSingle(out, kProcessOpenFds, p.openFds);
    appendSingle(out, kProcessMaxFds, p.maxFds);
}

}  // namespace

void appendLabelValue(std::string &out, std::string_view text)
{
    // Nearly every value is valid and has nothing to escape: copy it in runs.
    std::string repaired;
    // Only invalid text pays for a repaired copy. The variable repaired must live through the
    // scan, because text then points into it.
    if (!isValidUtf8(text)) {
        repaired = validUtf8(text);
        text = repaired;
    }
    size_t run = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Characters other than the three escaped ones are not copied one by one; they are
        // appended later as a run with their neighbours.
        if (c != '\\' && c != '"' && c != '\n')
            continue;
        out.append(text.data() + run, at - run);
        out += '\\';
        // A line feed becomes the two characters \n, while a backslash or quote is kept after the
        // added backslash, so a"b becomes a\"b.
        out += c == '\n' ? 'n' : c;
        run = at + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

void formatMetrics(const FleetSnapshot &fleet, std::string &out)
{
    // The first pass builds each label set once for every family below, and counts the online
    // devices for the process-wide gauge.
    std::vector<std::string> labels;
    labels.reserve(fleet.devices.size());
    size_t online = 0;
    for (const DeviceSnapshot &d : fleet.devices) {
        labels.push_back(deviceLabels(d));
        online += isUp(d.state);
    }

    // Clearing keeps the string's capacity, so repeated scrapes into the same buffer seldom
    // reallocate.
    out.clear();
    out.reserve(kBytesPerDevice * (fleet.devices.size() + 1));
    const size_t count = fleet.devices.size();
    // Each family is written whole, header and then every device's sample, because the text format
    // needs all samples of a family together under its HELP and TYPE lines.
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
        // A device that has never reported (0 ms or less) gets no sample at all. Otherwise
        // milliseconds become seconds, so 2500 ms prints as 2.5.
        if (ms > 0)
            appendSample(out, kLastReport.name, labels[i], double(ms) / kMsPerSecond);
    }
    appendFamily(out, kCommandResults);
    for (size_t i = 0; i < count; ++i) {
        const DeviceStatistics &s = fleet.devices[i].statistics;
        // Each outcome series is the device's labels plus action and code, so one device's series
        // differ only in those two labels.
        auto append = [&](const char *action, const std::string &code, uint64_t total) {
            std::string series = labels[i];
            appendLabel(series, "action", action);
            appendLabel(series, "code", code);
            appendSample(out, kCommandResults.name, series, total);
        };
        // The array's last slot is read on its own as the overflow counter. When it is non-zero,
        // it is reported with both action and code set to "other".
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
    appendSingle(out, kKnown, count);
    appendSingle(out, kOnline, online);
    appendSingle(out, kLibrary, fleet.switchLibraryLoaded ? 1 : 0);
    // When the process snapshot could not be read, the process families are left out entirely
    // rather than written as zeros.
    if (fleet.process.valid)
        appendProcess(out, fleet.process);
}

std::string formatMetrics(const FleetSnapshot &fleet)
{
    std::string out;
    formatMetrics(fleet, out);
    return out;
}
