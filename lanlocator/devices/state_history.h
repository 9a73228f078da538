#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A device's recent state changes with their times, for the web pages' timeline. Part of the
// device record and guarded by its lock; fixed in size (8 KiB), so 256 devices keep 2 MiB
// and a reader copies one device's history whole. The last kCapacity changes are kept: a
// day of changes for a device that changes at most every three minutes; one that flaps
// faster shows its last kCapacity changes.
class StateHistory {
public:
    static constexpr size_t kCapacity = 512;

    struct Change {
        int64_t unixMs = 0;  // when the device entered the state
        int state = 0;
    };

    void add(int64_t unixMs, int state);
    size_t count() const { return count_; }
    // Oldest first.
    std::vector<Change> changes() const;

private:
    std::array<Change, kCapacity> ring_{};
    size_t next_ = 0;
    size_t count_ = 0;
};
