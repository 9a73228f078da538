/*
 * Runs the HTTP metrics server against the WatchedFleet fixture through the helpers in
 * http_test_client. Before each test the fixture starts a CMetricsServer on a default endpoint and
 * reads back the port it got. Tests fetch /metrics and /devices and compare them with
 * server_.metricsText(). They then probe what must be refused: other paths, other methods,
 * malformed or oversized requests and a second bind. Process samples change between scrapes, so
 * comparisons either drop them or bound their drift.
 */
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/metrics/metrics_exposition.h"
#include "lanlocator/metrics/metrics_server.h"
#include "tests/lanlocator_metrics/fleet_fixture.h"
#include "tests/lanlocator_metrics/http_test_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using httptest::HttpReply;

constexpr int kOk = 200;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;

// The exposition without the process_* samples, whose figures change from one scrape to the next.
std::string withoutProcessSamples(const std::string &text)
{
    // Keeps every line, newline included, that does not start with "process_"; the process
    // families' HELP and TYPE lines start with "#" and stay, and a last line without a newline is
    // handled by falling back to the text's size.
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // With fewer than 8 characters left, compare uses the shorter tail, which cannot equal the
        // prefix, so the line is kept.
        if (text.compare(start, 8, "process_") != 0)
            kept.append(text, start, end - start);
        start = end;
    }
    return kept;
}

MetricsEndpoint endpointAt(const std::string &address, uint16_t port)
{
    MetricsEndpoint endpoint;
    endpoint.address = address;
    endpoint.port = port;
    return endpoint;
}

class MetricsServer : public metricstest::WatchedFleet {
protected:
    void SetUp() override
    {
        WatchedFleet::SetUp();
        std::string error;
        // start must leave a nonzero port(), which every get() below connects to.
        ASSERT_TRUE(server_.start(MetricsEndpoint{}, error)) << error;
        ASSERT_NE(server_.port(), 0);
    }

    HttpReply get(const std::string &target) { return httptest::get(server_.port(), target); }

    // Declared in the derived fixture, so it is built after the base's manager_ it takes and
    // destroyed before it.
    CMetricsServer server_{manager_};
};

TEST_F(MetricsServer, ServesTheExpositionAndTheDeviceTable)
{
    const HttpReply metrics = get("/metrics");
    EXPECT_EQ(metrics.status, kOk) << metrics.head;
    EXPECT_EQ(metrics.header("Content-Type"), kMetricsContentType);
    // The two texts are rendered at different moments, so only their non-process lines must match
    // byte for byte.
    EXPECT_EQ(withoutProcessSamples(metrics.body), withoutProcessSamples(server_.metricsText()));
    EXPECT_EQ(metrics.header("Content-Length"), std::to_string(metrics.body.size()));

    // A query string on the path still yields the JSON table.
    const HttpReply devices = get("/devices?format=any");
    EXPECT_EQ(devices.status, kOk) << devices.head;
    EXPECT_EQ(devices.header("Content-Type"), "application/json");
    const nlohmann::json table = nlohmann::json::parse(devices.body);
    ASSERT_EQ(table.size(), 2u) << devices.body;
    // Each entry carries device, event, state and text; the fixture's first device comes first,
    // Beta second with state 0.
    EXPECT_EQ(table[0], nlohmann::json::parse(
                            R"({"device":"Щит \"А\" \\ 1","event":"state","state":4,"text":"Online"})"));
    EXPECT_EQ(table[1]["device"], "Beta");
    EXPECT_EQ(table[1]["state"], 0);

    const HttpReply head = httptest::request(server_.port(), "HEAD", "/metrics");
    EXPECT_EQ(head.status, kOk);
    // The process figures may have changed in length since the GET, nothing else.
    const long headLength = std::stol("0" + head.header("Content-Length"));
    EXPECT_NEAR(double(headLength), double(metrics.body.size()), 32.0) << head.head;
    EXPECT_TRUE(head.body.empty());
}

// What a scraper learns of the locator's own process, checked against what the test does to it.
TEST_F(MetricsServer, TheProcessSeriesDescribeThisProcess)
{
    // Each call renders a fresh exposition and parses the number after "name "; a missing series
    // yields -1 after a failed expectation instead of letting stod throw.
    const auto sample = [this](const std::string &name) {
        const std::string text = server_.metricsText();
        const size_t at = ("\n" + text).find("\n" + name + " ");
        EXPECT_NE(at, std::string::npos) << name << "\n" << text;
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 1));
    };
    const double now = double(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const double started = sample("process_start_time_seconds");
    EXPECT_LE(started, now + 1);
    EXPECT_GT(started, now - 3600) << "the suite started within the hour";
    EXPECT_GT(sample("process_resident_memory_bytes"), 1e6);
    EXPECT_GE(sample("process_virtual_memory_bytes"), sample("process_resident_memory_bytes"));
    EXPECT_GT(sample("process_max_fds"), 0);

    const double fdsBefore = sample("process_open_fds");
    int pipes[4][2];
    for (auto &p : pipes)
        ASSERT_EQ(pipe(p), 0);
    // Four pipes hold two descriptors each, so the count must rise by exactly 8 between the two
    // scrapes.
    EXPECT_EQ(sample("process_open_fds"), fdsBefore + 8);
    for (auto &p : pipes) {
        close(p[0]);
        close(p[1]);
    }

    // Busy until the process has used 50 ms more CPU, however loaded the machine is.
    const auto processCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double cpuBefore = sample("process_cpu_seconds_total");
    const double busyUntil = processCpu() + 0.05;
    while (processCpu() < busyUntil) {
    }
    EXPECT_GE(sample("process_cpu_seconds_total"), cpuBefore + 0.04);
}

TEST_F(MetricsServer, NoKeyPasswordOrChecksumIsEverServed)
{
    const std::string checksum = credentials::credentialStore().computeChecksum();
    // The checksum is searched for verbatim in every reply, so it must have its full length first.
    ASSERT_EQ(checksum.size(), credentials::CCredentialStore::kChecksumLength);
    ASSERT_TRUE(manager_.writeConfiguration());
    // The server runs in the working directory of the service, where the file lives.
    const std::string previous = std::filesystem::current_path().string();
    // In dir_, where the written configuration lies, any path the server resolved against its
    // working directory could reach that file.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // Plain, dotted and percent-encoded traversal paths get 404, as do "/devices/x" and
    // "/metricsx", so only the two exact paths are served.
    for (const char *target : {"/metrics", "/devices", "/lanlocator.conf", "/metrics/../lanlocator.conf",
                               "/%2e%2e/lanlocator.conf", "/devices/x", "/metricsx", "/", "/index.html"}) {
        const HttpReply reply = get(target);
        const std::string all = reply.head + reply.body;
        // Head and body are searched together, so a secret in a header counts too.
        EXPECT_EQ(all.find(metricstest::kDeviceKey), std::string::npos) << target;
        EXPECT_EQ(all.find(metricstest::kPassword), std::string::npos) << target;
        EXPECT_EQ(all.find(checksum), std::string::npos) << target;
        const bool served = std::string(target) == "/metrics" || std::string(target) == "/devices";
        EXPECT_EQ(reply.status, served ? kOk : kNotFound) << target << '\n' << reply.head;
    }
    EXPECT_EQ(chdir(previous.c_str()), 0);
}

TEST_F(MetricsServer, IsReadOnlyAndGivesNoOtherSiteAccess)
{
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH"}) {
        // Content-Length: 0 makes each request complete, so the 405 answers the method and not a
        // body still awaited.
        const HttpReply reply =
            httptest::request(server_.port(), method, "/metrics", "Content-Length: 0\r\n");
        EXPECT_EQ(reply.status, kMethodNotAllowed) << method << '\n' << reply.head;
        EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << method;
    }
    const HttpReply reply =
        httptest::request(server_.port(), "GET", "/devices", "Origin: http://example.org\r\n");
    EXPECT_EQ(reply.status, kOk);
    // A cross-site Origin still gets the data but no Access-Control-Allow-Origin value, so
    // browsers withhold the reply from that site's scripts.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "");
}

// Each is refused (4xx) or dropped without an answer; none gets a scrape's body.
TEST_F(MetricsServer, RefusesMalformedAndOversizedRequestsAndGoesOn)
{
    // Header values and a path of 20000 bytes, and a thousand headers, are far past what a scrape
    // needs; the request with a NUL is built with an explicit length of 26 so the NUL and what
    // follows it are sent.
    const std::string bigHeader = "X-Filler: " + std::string(20000, 'a') + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 1000; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    const std::string requests[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET /metrics HTTP/9.9\r\n\r\n",
        "GET /metrics HTTP/1.1\r\n" + bigHeader + "\r\n",
        "GET /metrics HTTP/1.1\r\n" + manyHeaders + "\r\n",
        "GET /" + std::string(20000, 'm') + " HTTP/1.1\r\n\r\n",
        std::string("GET /metrics\0 HTTP/1.1\r\n\r\n", 26),
        std::string(4096, '\0'),
        "GET /metrics HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST /metrics HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nabc",
        "\xff\xfe\xfd\r\n\r\n",
        "GET /metrics HTTP/1.1\r\nHost: a\r\n",  // never finished
    };
    for (const std::string &bytes : requests) {
        // Each exchange waits at most 7 seconds, so the unfinished request ends either by timeout
        // or by the server dropping it; status 0, accepted below, covers no answer at all.
        const HttpReply reply = httptest::parseReply(httptest::exchange(server_.port(), bytes, 7s));
        // An HTTP version the server does not speak is answered 505, as HTTP prescribes.
        const bool versionRefused = reply.status == 505 && bytes.find("HTTP/9.9") != std::string::npos;
        EXPECT_TRUE(reply.status == 0 || (reply.status >= 400 && reply.status < 500) || versionRefused)
            << bytes.substr(0, 60) << "\n"
            << reply.head;
        // Whatever the status, no refused request may carry the exposition in its body.
        EXPECT_EQ(reply.body.find("lanlocator_devices_known"), std::string::npos) << bytes.substr(0, 60);
    }
    // After all of these, the server must still answer a normal scrape.
    EXPECT_EQ(get("/metrics").status, kOk);
}

TEST_F(MetricsServer, ABusyPortOrAForeignAddressIsRefusedWithTheReason)
{
    CMetricsServer second(manager_);
    std::string error;
    EXPECT_FALSE(second.start(endpointAt("127.0.0.1", server_.port()), error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server_.port())), std::string::npos) << error;
    // Documentation range: not an address of this host, so nothing can be bound there.
    error.clear();
    EXPECT_FALSE(second.start(endpointAt("192.0.2.1", 0), error));
    EXPECT_FALSE(error.empty());
    // The second server's failed starts leave the running one serving.
    EXPECT_EQ(get("/metrics").status, kOk);
}

}  // namespace
