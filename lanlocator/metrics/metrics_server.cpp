/*
 * Serves two read-only documents, /metrics and /devices. Each is a Document handler that calls
 * back into a member writer, which builds a fresh body from a new fleet snapshot on every request.
 * The same writers back metricsText and devicesJson, so those return exactly the served text.
 */
#include "lanlocator/metrics/metrics_server.h"

#include "lanlocator/metrics/device_json.h"
#include "lanlocator/metrics/fleet_snapshot.h"
#include "lanlocator/metrics/metrics_exposition.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"

#include <exception>

namespace {

constexpr int kStatusMethodNotAllowed = 405;
constexpr const char *kJsonContentType = "application/json";

}  // namespace

CMetricsServer::CMetricsServer(const CDeviceManager &manager)
    : manager_(manager), metrics_(*this, kMetricsContentType, &CMetricsServer::writeMetrics),
      devices_(*this, kJsonContentType, &CMetricsServer::writeDevices)
{
    // Routes are registered in the constructor because the server accepts them only before start.
    server_.route("/metrics", metrics_);
    server_.route("/devices", devices_);
}

CMetricsServer::~CMetricsServer()
{
    // Stops the server while metrics_ and devices_ still exist, so no handler runs on a document
    // that is being destroyed.
    stop();
}

bool CMetricsServer::start(const MetricsEndpoint &endpoint, std::string &error)
{
    return server_.start(endpoint, error);
}

void CMetricsServer::stop()
{
    server_.stop();
}
std::string CMetricsServer::metricsText() const
{
    std::string out;
    writeMetrics(out);
    return out;
}

std::string CMetricsServer::devicesJson() const
{
    std::string out;
    writeDevices(out);
    return out;
}

void CMetricsServer::writeMetrics(std::string &out) const
{
    FleetSnapshot fleet = takeFleetSnapshot(manager_);
    // Process figures are taken only for /metrics; /devices needs nothing but the device table.
    fleet.process = takeProcessSnapshot();
    formatMetrics(fleet, out);
}

void CMetricsServer::writeDevices(std::string &out) const
{
    const FleetSnapshot fleet = takeFleetSnapshot(manager_);
    out = "[";
    for (const DeviceSnapshot &d : fleet.devices) {
        const std::string stateName =
            resources::loadString(resources::ids::stateName(d.state)).value_or(std::string());
        // A separator goes before every object except the first, since "[" alone has size 1. The
        // body reads "[\n{...},\n{...}\n]\n".
        out += out.size() > 1 ? ",\n" : "\n";
        out += deviceStateJson(d.name, d.state, stateName);
    }
    out += "\n]\n";
}

http::Response CMetricsServer::Document::handle(const http::Request &request)
{
    http::Response response;
    // Any other method gets 405 and an Allow header naming the two accepted methods.
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = kStatusMethodNotAllowed;
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    // Exceptions (no memory) become a 500 in the server: this scrape fails, the watcher goes on.
    (server_.*write_)(response.body);
    response.headers.emplace_back("Content-Type", contentType_);
    return response;
}
