#include "lanlocator/metrics/metrics_server.h"

#include "lanlocator/metrics/device_json.h"
#include "lanlocator/metrics/fleet_snapshot.h"
#include "lanlocator/metrics/metrics_exposition.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"

#include <civetweb.h>

#include <cstring>
#include <exception>

namespace {

// Scrapes are small and sequential; two workers let a scrape through while a slow client
// holds the other, and bound what a flood of connections can take.
constexpr const char *kWorkerThreads = "2";
constexpr const char *kRequestTimeoutMs = "5000";
// A scrape's request is a few hundred bytes; anything near this is refused.
constexpr const char *kMaxRequestBytes = "8192";
constexpr const char *kConnectionQueue = "16";

constexpr int kStatusOk = 200;
constexpr int kStatusMethodNotAllowed = 405;
constexpr int kStatusServerError = 500;

constexpr const char *kMetricsPath = "/metrics$";
constexpr const char *kDevicesPath = "/devices$";
constexpr const char *kJsonContentType = "application/json";

bool isMethod(const mg_request_info *request, const char *method)
{
    return request && request->request_method && std::strcmp(request->request_method, method) == 0;
}

}  // namespace

CMetricsServer::CMetricsServer(const CDeviceManager &manager) : m_manager(manager)
{
}

CMetricsServer::~CMetricsServer()
{
    stop();
}

bool CMetricsServer::start(const MetricsEndpoint &endpoint, std::string &error)
{
    if (m_context) {
        error = "the metrics server is already running";
        return false;
    }
    mg_init_library(0);
    const std::string listening = endpoint.address + ":" + std::to_string(endpoint.port);
    // No document root: nothing of the working directory is ever served. No keep-alive: a
    // scrape a second costs one short connection and holds no worker between scrapes. No
    // cross-origin header, so a web page elsewhere cannot read the device list.
    const char *options[] = {"listening_ports",
                             listening.c_str(),
                             "num_threads",
                             kWorkerThreads,
                             "request_timeout_ms",
                             kRequestTimeoutMs,
                             "max_request_size",
                             kMaxRequestBytes,
                             "connection_queue",
                             kConnectionQueue,
                             "enable_keep_alive",
                             "no",
                             "enable_directory_listing",
                             "no",
                             "access_control_allow_origin",
                             "",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = logMessage;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    char text[256] = {};
    unsigned code = 0;
    mg_error_data failure{};
    failure.code = &code;
    failure.text = text;
    failure.text_buffer_size = sizeof text;
    m_context = mg_start2(&init, &failure);
    if (!m_context) {
        error = "cannot serve metrics on " + listening + ": " + (text[0] ? text : "civetweb did not start");
        mg_exit_library();
        return false;
    }
    mg_server_port ports[1] = {};
    if (mg_get_server_ports(m_context, 1, ports) == 1)
        m_port = uint16_t(ports[0].port);
    mg_set_request_handler(m_context, kMetricsPath, handleMetrics, this);
    mg_set_request_handler(m_context, kDevicesPath, handleDevices, this);
    return true;
}

void CMetricsServer::stop()
{
    if (!m_context)
        return;
    mg_stop(m_context);
    m_context = nullptr;
    m_port = 0;
    mg_exit_library();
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
    FleetSnapshot fleet = takeFleetSnapshot(m_manager);
    fleet.process = takeProcessSnapshot();
    formatMetrics(fleet, out);
}

void CMetricsServer::writeDevices(std::string &out) const
{
    const FleetSnapshot fleet = takeFleetSnapshot(m_manager);
    out = "[";
    for (const DeviceSnapshot &d : fleet.devices) {
        const std::string stateName =
            resources::loadString(resources::ids::stateName(d.state)).value_or(std::string());
        out += out.size() > 1 ? ",\n" : "\n";
        out += deviceStateJson(d.name, d.state, stateName);
    }
    out += "\n]\n";
}

int CMetricsServer::handleMetrics(mg_connection *connection, void *self)
{
    return static_cast<CMetricsServer *>(self)->respond(connection, kMetricsContentType,
                                                        &CMetricsServer::writeMetrics);
}

int CMetricsServer::handleDevices(mg_connection *connection, void *self)
{
    return static_cast<CMetricsServer *>(self)->respond(connection, kJsonContentType,
                                                        &CMetricsServer::writeDevices);
}

int CMetricsServer::logMessage(const mg_connection *, const char *)
{
    // civetweb reports every refused request here; a flood of them must not flood the
    // console, and a refusal needs no operator.
    return 1;
}

int CMetricsServer::respond(mg_connection *connection, const char *contentType, BodyWriter write)
{
    const mg_request_info *request = mg_get_request_info(connection);
    const bool head = isMethod(request, "HEAD");
    if (!head && !isMethod(request, "GET")) {
        mg_response_header_start(connection, kStatusMethodNotAllowed);
        mg_response_header_add(connection, "Allow", "GET, HEAD", -1);
        mg_response_header_add(connection, "Content-Length", "0", -1);
        mg_response_header_send(connection);
        return kStatusMethodNotAllowed;
    }
    // Each worker keeps its buffer: a scrape of 256 devices is some 200 KB, and a fresh
    // allocation of that size is mapped and faulted in anew every time.
    thread_local std::string text;
    try {
        (this->*write)(text);
    } catch (const std::exception &) {  // no memory: this scrape fails, the watcher goes on
        mg_send_http_error(connection, kStatusServerError, "%s", "");
        return kStatusServerError;
    }
    const std::string length = std::to_string(text.size());
    mg_response_header_start(connection, kStatusOk);
    mg_response_header_add(connection, "Content-Type", contentType, -1);
    mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_send(connection);
    if (!head)
        mg_write(connection, text.data(), text.size());
    return kStatusOk;
}
