/*
 * Turns what a churn soak collected into lines of failure. Process samples are reduced to a
 * ResourceTrend that compares a window at the start of the post-warm-up samples with one at the
 * end. Metrics text is parsed into one record per device identifier, event log text into the
 * sequence of states entered, and the simulator's output into a ChurnReport. stateFailures then
 * cross-checks those three per device. Every function depends only on its arguments, so
 * resourceTrend feeds resourceFailures and the three parsers feed stateFailures.
 */
#include "tests/soak/churn_verdict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace soak {

namespace {

// Each window is a fifth of the post-warm-up samples, but never fewer than kSmallestWindow.
constexpr size_t kWindowShare = 5;  // first and last fifth
constexpr size_t kSmallestWindow = 3;

// The value of label `name` in a series' label set, "" when it has none.
std::string label(const std::string &labels, const std::string &name)
{
    const std::string key = name + "=\"";
    for (size_t at = labels.find(key); at != std::string::npos; at = labels.find(key, at + 1)) {
        // A match counts only at the start or after ',' or '{'. With `device_id="x",id="E3"`,
        // looking up "id" skips the hit inside device_id and takes the one after the comma.
        if (at != 0 && labels[at - 1] != ',' && labels[at - 1] != '{')
            continue;
        std::string value;
        for (size_t i = at + key.size(); i < labels.size() && labels[i] != '"'; ++i) {
            // A backslash escapes the next character, so `\"` adds a quote without ending the
            // value. An unterminated value runs to the end of the text.
            if (labels[i] == '\\' && i + 1 < labels.size())
                ++i;
            value += labels[i];
        }
        return value;
    }
    return "";
}

int lowest(const std::vector<ProcessSample> &samples, size_t from, size_t to, int ProcessSample::*field)
{
    // Seeded from samples[from], so the half-open range [from, to) must not be empty.
    int least = samples[from].*field;
    for (size_t i = from; i < to; ++i)
        least = std::min(least, samples[i].*field);
    return least;
}

double medianMb(const std::vector<ProcessSample> &samples, size_t from, size_t to)
{
    std::vector<double> values;
    for (size_t i = from; i < to; ++i)
        values.push_back(samples[i].residentMb);
    // Picks the element at index size/2 in sorted order. For an even count this is the upper
    // middle value: 1, 2, 3, 4 gives 3.
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

}  // namespace

ResourceTrend resourceTrend(const std::vector<ProcessSample> &samples, double warmUpEndSeconds)
{
    std::vector<ProcessSample> after;
    for (const ProcessSample &s : samples)
        if (s.seconds >= warmUpEndSeconds)
            after.push_back(s);
    ResourceTrend trend;
    trend.samples = after.size();
    if (after.empty())
        return trend;
    // For 40 samples the window is max(3, 8) = 8. For 10 samples it is 3. For 2 samples it is
    // min(2, 3) = 2, so both windows cover everything.
    const size_t window = std::min(after.size(), std::max(kSmallestWindow, after.size() / kWindowShare));
    const size_t lastFrom = after.size() - window;
    trend.firstMb = medianMb(after, 0, window);
    trend.lastMb = medianMb(after, lastFrom, after.size());
    trend.firstDescriptors = lowest(after, 0, window, &ProcessSample::descriptors);
    trend.lastDescriptors = lowest(after, lastFrom, after.size(), &ProcessSample::descriptors);
    trend.firstThreads = lowest(after, 0, window, &ProcessSample::threads);
    trend.lastThreads = lowest(after, lastFrom, after.size(), &ProcessSample::threads);
    return trend;
}

std::vector<std::string> resourceFailures(const ResourceTrend &trend, double limitMb)
{
    std::vector<std::string> failures;
    char line[160];
    // With fewer than 6 samples the two windows of at least 3 would overlap, so no comparison is
    // made. Five samples give windows [0,3) and [2,5).
    if (trend.samples < 2 * kSmallestWindow) {
        std::snprintf(line, sizeof line, "only %zu samples after warm-up", trend.samples);
        failures.emplace_back(line);
        return failures;
    }
    // Only growth beyond the limit fails, and a shrink always passes. Descriptors and threads
    // below fail on any rise of their floor.
    if (trend.growthMb() > limitMb) {
        std::snprintf(line, sizeof line,
                      "resident memory grew %.2f MB after warm-up (%.1f -> %.1f MB; limit %.1f)",
                      trend.growthMb(), trend.firstMb, trend.lastMb, limitMb);
        failures.emplace_back(line);
    }
    if (trend.lastDescriptors > trend.firstDescriptors) {
        std::snprintf(line, sizeof line, "descriptors grew from %d to %d", trend.firstDescriptors,
                      trend.lastDescriptors);
        failures.emplace_back(line);
    }
    if (trend.lastThreads > trend.firstThreads) {
        std::snprintf(line, sizeof line, "threads grew from %d to %d", trend.firstThreads, trend.lastThreads);
        failures.emplace_back(line);
    }
    return failures;
}

std::map<std::string, DeviceMetrics> parseMetrics(const std::string &exposition)
{
    std::map<std::string, DeviceMetrics> devices;
    std::istringstream lines(exposition);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t open = line.find('{');
        // The last '}' is used, so a '}' inside a label value does not cut the label set short.
        const size_t close = line.rfind('}');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        const std::string name = line.substr(0, open);
        const std::string labels = line.substr(open + 1, close - open - 1);
        const std::string id = label(labels, "id");
        // Only series named lanlocator_device_ that carry an id label are kept.
        if (id.empty() || name.rfind("lanlocator_device_", 0) != 0)
            continue;
        // strtod reads the sample value after '}', skipping the blank before it. Text it cannot
        // parse gives 0.
        const double value = std::strtod(line.c_str() + close + 1, nullptr);
        DeviceMetrics &d = devices[id];
        d.name = label(labels, "device");
        if (name == "lanlocator_device_state")
            d.state = int(value);
        else if (name == "lanlocator_device_state_changes_total")
            d.stateChanges = uint64_t(value);
        else if (name == "lanlocator_device_command_results_total")
            d.commandsEnded += uint64_t(value);
        else if (name == "lanlocator_device_info")
            d.responseAddress = label(labels, "response_address");
    }
    return devices;
}

std::vector<std::string> statesLogged(const std::string &eventLogText, const std::string &marker)
{
    std::vector<std::string> states;
    std::istringstream lines(eventLogText);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        // Takes the text after the first occurrence of the marker and drops one trailing full
        // stop. "State: Online." gives "Online".
        std::string state = line.substr(at + marker.size());
        if (!state.empty() && state.back() == '.')
            state.pop_back();
        states.push_back(state);
    }
    return states;
}

ChurnReport parseChurnReport(const std::string &simulatorOutput)
{
    ChurnReport report;
    std::istringstream lines(simulatorOutput);
    for (std::string line; std::getline(lines, line);) {
        // The summary counts only when all three numbers parse. "at" lines are read only after it,
        // so lines before the summary never reach finalAddress.
        if (std::sscanf(line.c_str(), "churn over: %u vanished, %u restarted, %u moved", &report.vanished,
                        &report.restarted, &report.moved) == 3) {
            report.over = true;
            continue;
        }
        char id[16] = {};
        char address[32] = {};
        // The field widths keep room for each buffer's terminator, and longer tokens are cut. A
        // repeated identifier overwrites its earlier address.
        if (report.over && std::sscanf(line.c_str(), "at %15s %31s", id, address) == 2)
            report.finalAddress[id] = address;
    }
    return report;
}

std::vector<std::string> stateFailures(const std::map<std::string, DeviceMetrics> &metrics,
                                       const std::map<std::string, std::vector<std::string>> &logged,
                                       const ChurnReport &report, int onlineState,
                                       const std::string &onlineName)
{
    std::vector<std::string> failures;
    // finalAddress is filled only after the summary line, so when the churn never ended, the loop
    // below checks nothing.
    if (!report.over)
        failures.emplace_back("the simulator never ended its churn");
    // Only devices in the report are checked. Metrics of other devices are ignored.
    for (const auto &[id, address] : report.finalAddress) {
        const auto m = metrics.find(id);
        if (m == metrics.end()) {
            failures.push_back(id + ": not in the metrics");
            continue;
        }
        const DeviceMetrics &d = m->second;
        const std::string who = id + " (" + d.name + ")";
        if (d.state != onlineState)
            failures.push_back(who + ": left in state " + std::to_string(d.state));
        if (d.responseAddress != address)
            failures.push_back(who + ": answers from " + address + ", the locator says '" +
                               d.responseAddress + "'");
        const auto l = logged.find(id);
        // A device with no event log counts as zero logged changes.
        const size_t count = l == logged.end() ? 0 : l->second.size();
        if (count != d.stateChanges)
            failures.push_back(who + ": " + std::to_string(count) + " state changes in its event log, " +
                               std::to_string(d.stateChanges) + " counted");
        else if (count != 0 && l->second.back() != onlineName)
            failures.push_back(who + ": its event log ends in state '" + l->second.back() + "'");
    }
    return failures;
}

}  // namespace soak
