#pragma once
#include "lanlocator/http/http_server.h"

#include <cstdint>
#include <string>

class CDeviceManager;

// Where the locator's HTTP server listens (--http, formerly --metrics).
using MetricsEndpoint = HttpEndpoint;

// Serves what the watcher sees, read-only, over the locator's HTTP server: /metrics in
// Prometheus' text exposition format and /devices, the device table as the JSON objects
// the console prints. Requests are answered on the server's threads, which only copy
// device records under their locks and never call into the device libraries, which run on
// the completion thread alone. Other pages register on http() before start.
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
    uint16_t port() const { return server_.port(); }
    CHttpServer &http() { return server_; }

    // The bodies of /metrics and /devices as served now.
    std::string metricsText() const;
    std::string devicesJson() const;

private:
    using BodyWriter = void (CMetricsServer::*)(std::string &out) const;

    // One read-only document: GET and HEAD.
    class Document : public http::Handler {
    public:
        Document(const CMetricsServer &server, const char *contentType, BodyWriter write)
            : server_(server), contentType_(contentType), write_(write)
        {
        }
        http::Response handle(const http::Request &request) override;

    private:
        const CMetricsServer &server_;
        const char *contentType_;
        BodyWriter write_;
    };

    void writeMetrics(std::string &out) const;
    void writeDevices(std::string &out) const;

    const CDeviceManager &manager_;
    Document metrics_;
    Document devices_;
    CHttpServer server_;
};
