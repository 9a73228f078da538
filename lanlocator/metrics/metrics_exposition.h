#pragma once
#include "lanlocator/metrics/fleet_snapshot.h"

#include <string>
#include <string_view>

// The fleet in Prometheus' text exposition format 0.0.4. Per device, labelled with its
// name, identifier, model and configured address: state, up, state changes, time of the
// last parameter report, command results by action and result code, and an info series
// with what it reported. Per process: devices known and online, whether the switch
// library is loaded, and the usual process_* series when the snapshot carries them.
// No key, password or checksum is ever part of it.
std::string formatMetrics(const FleetSnapshot &fleet);
// The same into out, replacing its text and keeping its capacity for the next scrape.
void formatMetrics(const FleetSnapshot &fleet, std::string &out);

// The text as the inside of a quoted label value: backslash, double quote and line feed
// escaped, invalid UTF-8 replaced.
void appendLabelValue(std::string &out, std::string_view text);

inline constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
