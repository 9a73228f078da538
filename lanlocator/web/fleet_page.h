#pragma once
#include "lanlocator/web/device_summary.h"
#include "lanlocator/web/page_context.h"

#include <string>
#include <vector>

namespace web {

// How the fleet table is ordered and filtered: from the query of "/" (sort, dir, q), so the
// page works the same without the script.
struct FleetView {
    enum Column {
        kName,
        kModel,
        kAddress,
        kFactoryNumber,
        kState,
        kLastReport,
        kVersions,
        kMode,
        kColumnCount
    };
    Column sort = kName;
    bool descending = false;
    std::string filter;  // case-insensitive substring of any cell; empty: all

    // From the query's fields; unknown values keep the defaults.
    static FleetView fromQuery(std::string_view query);
};

// The page "/": one table of every device, counts per state and "online N of M".
std::string renderFleetPage(const std::vector<DeviceSummary> &devices, const FleetView &view,
                            const PageContext &context);

// The JSON of a device's row for live updates (no language-dependent text): id, state,
// address, factory number, mode (-1 none), versions, last report (Unix ms).
std::string deviceRowJson(const DeviceSummary &device);

}  // namespace web
