#pragma once
#include <cstdint>
#include <string>

class CDeviceManager;
struct mg_connection;
struct mg_context;

// Where the metrics server listens: an IPv4 address and a port (0: any free port).
struct MetricsEndpoint {
    static constexpr const char *kDefaultAddress = "127.0.0.1";
    std::string address = kDefaultAddress;
    uint16_t port = 0;  // host order
};

// Serves what the watcher sees, read-only, over HTTP (civetweb): /metrics in Prometheus'
// text exposition format and /devices, the device table as the JSON objects the console
// prints. Its worker threads only copy device records under their locks and never call
// into the device libraries, which run on the completion thread alone. civetweb refuses
// malformed and oversized requests; no other path, method or file is served.
class CMetricsServer {
public:
    explicit CMetricsServer(const CDeviceManager &manager);
    ~CMetricsServer();
    CMetricsServer(const CMetricsServer &) = delete;
    CMetricsServer &operator=(const CMetricsServer &) = delete;

    // False with the reason (address in use, not a local address, ...).
    bool start(const MetricsEndpoint &endpoint, std::string &error);
    void stop();
    // The bound port (host order) while running, else 0.
    uint16_t port() const { return m_port; }

    // The bodies of /metrics and /devices as served now.
    std::string metricsText() const;
    std::string devicesJson() const;

private:
    using BodyWriter = void (CMetricsServer::*)(std::string &out) const;

    void writeMetrics(std::string &out) const;
    void writeDevices(std::string &out) const;
    static int handleMetrics(mg_connection *connection, void *self);
    static int handleDevices(mg_connection *connection, void *self);
    static int logMessage(const mg_connection *connection, const char *message);
    int respond(mg_connection *connection, const char *contentType, BodyWriter write);

    const CDeviceManager &m_manager;
    mg_context *m_context = nullptr;
    uint16_t m_port = 0;
};
