#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lanlocator/eventlog/base_event_log.h"
#include "lanlocator/resources/text_format.h"

namespace eventlog {

// A device's current parameters: a ring of the last 50 (name, value) pairs, shown in arrival
// order or sorted by name. The views word it as one batch:
// beginUpdate(); clear(); addPair(...)...; endUpdate();
class CDeviceParamEventLog : public CBaseEventLog {
public:
    static constexpr size_t kCapacity = 50;
    enum SortMode { kArrival = 0, kNameAscending = 1, kNameDescending = 2 };

    struct Pair {
        std::string_view name;
        std::string_view value;
    };

    explicit CDeviceParamEventLog(std::recursive_mutex *lock = nullptr);

    size_t count() const override;
    std::string entry(size_t index) const override;  // "name: value"
    // The pair shown at `index` in display order; valid while the lock is held.
    Pair pair(size_t index) const;
    void clear() override;
    void resort() override;

    SortMode sortMode() const;
    // Sets the mode and re-sorts; out-of-range modes count as kArrival.
    void setSortMode(int mode);

    // Name from string `nameId`, value from `valueFormat` filled with the arguments.
    template <class... Args>
    void addPair(uint32_t nameId, std::string_view valueFormat, const Args &...args)
    {
        addPairArgs(nameId, valueFormat, {resources::FormatArg(args)...});
    }
    void addPairArgs(uint32_t nameId, std::string_view valueFormat,
                     std::initializer_list<resources::FormatArg> args);
    // A pair of ready texts.
    void addPairText(std::string_view name, std::string_view value);

protected:
    std::string savedLine(size_t index) const override;  // "name: value"

private:
    struct Record {
        std::string name;
        std::string value;
    };
    size_t slotOf(size_t position) const;
    void sortIndex();

    std::vector<Record> records_;
    std::vector<size_t> order_;  // logical positions, 0 = oldest stored
    size_t next_ = 0;
    size_t filled_ = 0;
    SortMode mode_ = kArrival;
};

}  // namespace eventlog
