#pragma once
// What a churn soak of the locator found, judged from what it collected: samples of the
// locator's process, its metrics, its event logs and the simulator's record of the churn.
// Pure functions over text and numbers, so each judgement has its own small test.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace soak {

// One look at the locator's process.
struct ProcessSample {
    double seconds = 0;  // since the locator started
    double residentMb = 0;
    int descriptors = 0;
    int threads = 0;
};

// Resident memory, descriptors and threads after warm-up, the first fifth of those samples
// against the last: memory by the median of each, descriptors and threads by the lowest
// count of each, as a scrape's connection or a log file being written come and go while
// a leaked one raises the floor.
struct ResourceTrend {
    size_t samples = 0;  // after warm-up
    double firstMb = 0;
    double lastMb = 0;
    int firstDescriptors = 0;
    int lastDescriptors = 0;
    int firstThreads = 0;
    int lastThreads = 0;
    double growthMb() const { return lastMb - firstMb; }
};
ResourceTrend resourceTrend(const std::vector<ProcessSample> &samples, double warmUpEndSeconds);

// Pass: memory grows at most limitMb, descriptors and threads do not grow at all; one line
// per failure, none when it passes.
std::vector<std::string> resourceFailures(const ResourceTrend &trend, double limitMb);

// What /metrics says of one device.
struct DeviceMetrics {
    std::string name;
    int state = -1;
    uint64_t stateChanges = 0;
    uint64_t commandsEnded = 0;   // over every action and result
    std::string responseAddress;  // "" while none is known
};
// By device identifier as the series label it ("E31403E8").
std::map<std::string, DeviceMetrics> parseMetrics(const std::string &exposition);

// The states a device's event log says it entered, in order: the text after `marker` up to
// the closing full stop, of every line that holds it.
std::vector<std::string> statesLogged(const std::string &eventLogText, const std::string &marker);

// zncpsim's record of the churn.
struct ChurnReport {
    bool over = false;
    unsigned vanished = 0;
    unsigned restarted = 0;
    unsigned moved = 0;
    std::map<std::string, std::string> finalAddress;  // by identifier
};
ChurnReport parseChurnReport(const std::string &simulatorOutput);

// Every device of the report must, by the metrics, be in `onlineState` at its final address,
// and its event log (states by identifier) must hold exactly as many state changes as its
// counter, ending in `onlineName`. One line per failure.
std::vector<std::string> stateFailures(const std::map<std::string, DeviceMetrics> &metrics,
                                       const std::map<std::string, std::vector<std::string>> &logged,
                                       const ChurnReport &report, int onlineState,
                                       const std::string &onlineName);

}  // namespace soak
