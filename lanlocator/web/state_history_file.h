#pragma once
#include "lanlocator/devices/state_history.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CDeviceManager;

namespace web {

// The state the timeline draws as "no data": the stretch between a saved history's end and
// the start that restored it, when nobody watched the device.
inline constexpr int kUnwatchedState = -1;

// The devices' state timelines kept across restarts, in one file of the working directory.
// Text, one change a line under its device's identifier:
//
//   lanlocator state history 1
//   saved <unix ms>
//   device <8 hex digits> <count>
//   <unix ms> <state 0-6>          (count lines, oldest first)
//
// At most kMaxDevices devices of StateHistory::kCapacity changes each, so the file stays
// under kMaxFileBytes. Written whole (a temporary beside it, synced, renamed over it); read
// back only when every line is as written and every time lies between the oldest day kept
// and now: anything else means the file is not ours or was damaged, and it is ignored whole.
class CStateHistoryFile {
public:
    static constexpr const char *kFileName = "lanlocator-history.txt";
    static constexpr size_t kMaxDevices = 256;
    static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
    using Report = std::function<void(const std::string &line)>;

    explicit CStateHistoryFile(const std::string &directory);
    const std::string &path() const { return path_; }

    // Puts each listed device's saved changes, then a "no data" change at the time of the
    // save, before what its history holds since this start. A missing file restores
    // nothing; one that cannot be read or fails a check restores nothing and is reported.
    void restore(CDeviceManager &manager, int64_t nowMs, const Report &report) const;
    // False with the reason in `error`; the old file is then as it was.
    bool save(const CDeviceManager &manager, int64_t nowMs, std::string &error) const;

    // The text for these histories, and its reading: false with the line and reason.
    using Histories = std::map<uint32_t, std::vector<StateHistory::Change>>;
    static std::string format(const Histories &histories, int64_t savedMs);
    static bool parse(std::string_view text, int64_t nowMs, Histories &histories, int64_t &savedMs,
                      std::string &error);

private:
    std::string path_;
};

}  // namespace web
