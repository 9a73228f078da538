// The pages' handler against a device manager driven by hand, as the server calls it.
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/web/device_summary.h"
#include "lanlocator/web/live_feed.h"
#include "lanlocator/web/web_pages.h"
#include "tests/lanlocator_metrics/fleet_events.h"
#include "tests/lanlocator_metrics/fleet_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Status codes the handler's answers are compared with; the two 400 checks write the number out.
constexpr int kOk = 200;
constexpr int kSeeOther = 303;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;

// Gives the value findHeader returns for name, or an empty string when it returns null, so a
// missing Set-Cookie can be tested with empty() rather than a null check.
std::string header(const http::Response &response, std::string_view name)
{
    const std::string *value = http::findHeader(response.headers, name);
    return value ? *value : std::string();
}

// The watched fleet of the metrics tests, with a CWebPages over its manager that is fed requests
// the way the server builds them. The pages read time only through the clock set in SetUp, so a
// test moves time by adding to now_. Every line the pages report is kept in reported_.
class WebPages : public metricstest::WatchedFleet {
protected:
    void SetUp() override
    {
        WatchedFleet::SetUp();
        // The checksum is computed here so the first test can look for it in every page body and
        // find it nowhere.
        credentials::credentialStore().computeChecksum();  // as after the console's login
        // QV_BIN_DIR, when set, is where the page texts are discovered; otherwise the current
        // directory is used.
        const char *bin = std::getenv("QV_BIN_DIR");
        pages_ = std::make_unique<web::CWebPages>(
            manager_, web::CPageTexts::discover(bin ? bin : "."), web::checkAdministratorLogin,
            [this](const std::string &line) { reported_.push_back(line); });
        // The lambda reads now_ at each call, so after now_ += 31s the next request already treats
        // a 30 s lock-out as over, with no sleep.
        pages_->setClock([this] { return now_; });
        // The same key the pages put in their links, taken from the shield's summary; tests build
        // /device/<key> paths from it.
        shieldKey_ = web::deviceKey(web::summarizeDevice(*shield_).deviceId);
    }

    // Splits target at its first '?': "/events?device=ab" gives path "/events" and query
    // "device=ab"; with no '?' the whole target is the path and the query is empty. Each request
    // comes from loopback, names the same host, may run commands, and carries cookie_ when one is
    // set.
    http::Request request(const std::string &method, const std::string &target, const std::string &body = "")
    {
        http::Request r;
        r.method = method;
        const size_t q = target.find('?');
        r.path = target.substr(0, q);
        r.query = q == std::string::npos ? "" : target.substr(q + 1);
        r.body = body;
        r.clientAddress = "127.0.0.1";
        // Tests clear this by hand to model a connection that may take neither passwords nor
        // commands; the pages then answer 403.
        r.commandsAllowed = true;
        r.headers.emplace_back("Host", "127.0.0.1:9722");
        // cookie_ holds either the session cookie from logIn or a language cookie a test writes
        // itself.
        if (!cookie_.empty())
            r.headers.emplace_back("Cookie", cookie_);
        return r;
    }
    http::Response get(const std::string &target) { return pages_->handle(request("GET", target)); }
    http::Response post(const std::string &target, const std::string &body)
    {
        return pages_->handle(request("POST", target, body));
    }

    // Logs in; the session's CSRF token.
    std::string logIn()
    {
        const http::Response r = post("/login", "user=admin&password=" + std::string(metricstest::kPassword) +
                                                    "&next=%2Fdevice%2F" + shieldKey_);
        EXPECT_EQ(r.status, kSeeOther);
        // Only the part before the first ';' is kept, the "name=value" a browser sends back,
        // without Path or HttpOnly.
        const std::string set = header(r, "Set-Cookie");
        cookie_ = set.substr(0, set.find(';'));
        // The session id is what follows the '=' in the cookie. With no such session the token is
        // empty, which makes the 32-character check of the command test fail.
        const auto session = pages_->sessions().use(cookie_.substr(cookie_.find('=') + 1), now_);
        return session ? session->csrfToken : std::string();
    }

    std::unique_ptr<web::CWebPages> pages_;
    // Lines the pages report, such as the lock-out notice.
    std::vector<std::string> reported_;
    // Starts at the real time and moves only when a test adds to it.
    web::CWebPages::Clock::time_point now_ = web::CWebPages::Clock::now();
    std::string cookie_;
    std::string shieldKey_;
};

// The fleet page, the device page and the plain-text log are rendered, and none holds the device
// key, the password or the credential checksum; bad paths and methods each get their own status.
TEST_F(WebPages, TheFleetAndTheDevicePagesShowNoSecret)
{
    const http::Response fleet = get("/");
    EXPECT_EQ(fleet.status, kOk);
    EXPECT_EQ(header(fleet, "Content-Type"), "text/html; charset=utf-8");
    // The device name's quotes come out as &quot; while its backslash stays as it is.
    EXPECT_NE(fleet.body.find("Щит &quot;А&quot; \\ 1"), std::string::npos);
    // One of the fleet's two devices counts as online.
    EXPECT_NE(fleet.body.find("Online 1 of 2"), std::string::npos);
    EXPECT_NE(fleet.body.find("href=\"/device/" + shieldKey_ + "\""), std::string::npos);

    const http::Response device = get("/device/" + shieldKey_);
    EXPECT_EQ(device.status, kOk);
    EXPECT_NE(device.body.find("<th scope=\"row\">MAC address</th>"), std::string::npos);
    EXPECT_NE(device.body.find("Online"), std::string::npos);
    EXPECT_NE(device.body.find("<svg class=\"timeline\""), std::string::npos);
    const http::Response log = get("/device/" + shieldKey_ + "/log.txt");
    EXPECT_EQ(log.status, kOk);
    EXPECT_EQ(header(log, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(log.body.find("State: Online."), std::string::npos);

    for (const http::Response *r : {&fleet, &device, &log}) {
        EXPECT_EQ(r->body.find(metricstest::kDeviceKey), std::string::npos);
        EXPECT_EQ(r->body.find(metricstest::kPassword), std::string::npos);
        EXPECT_EQ(r->body.find(credentials::credentialStore().checksum()), std::string::npos);
    }
    // An unknown key and an unknown subpage are 404, a wrong method on "/" or "/login" is 405, and
    // a query with a broken percent escape is 400.
    EXPECT_EQ(get("/device/00000000").status, kNotFound);
    EXPECT_EQ(get("/device/" + shieldKey_ + "/other").status, kNotFound);
    EXPECT_EQ(pages_->handle(request("POST", "/")).status, kMethodNotAllowed);
    EXPECT_EQ(get("/login").status, kMethodNotAllowed);
    EXPECT_EQ(get("/?a=%zz").status, 400);
}

// Language comes from Accept-Language, or from ?lang=, which also sets a qv_lang cookie; the
// cookie then picks the language, and a language with no texts ("de") falls back to English.
TEST_F(WebPages, TheLanguageFollowsTheBrowserAndThePageSwitch)
{
    http::Request r = request("GET", "/");
    r.headers.emplace_back("Accept-Language", "ru-RU,ru;q=0.9,en;q=0.8");
    EXPECT_NE(pages_->handle(r).body.find("В сети 1 из 2"), std::string::npos);

    const http::Response switched = get("/?lang=ru");
    EXPECT_NE(switched.body.find("<html lang=\"ru\">"), std::string::npos);
    const std::string set = header(switched, "Set-Cookie");
    // rfind with position 0 can only match at the start, so this checks that Set-Cookie begins
    // with "qv_lang=ru;".
    EXPECT_EQ(set.rfind("qv_lang=ru;", 0), 0u) << set;
    cookie_ = "qv_lang=ru";
    EXPECT_NE(get("/").body.find("<html lang=\"ru\">"), std::string::npos);
    // The device's parameters in the page's language, whatever the locator's own.
    const std::string device = get("/device/" + shieldKey_).body;
    EXPECT_NE(device.find("<th scope=\"row\">Заводской номер</th>"), std::string::npos);
    EXPECT_NE(device.find("<th scope=\"row\">MAC-адрес</th>"), std::string::npos);
    EXPECT_EQ(device.find("<th scope=\"row\">Factory number</th>"), std::string::npos);
    cookie_ = "qv_lang=de";
    EXPECT_NE(get("/").body.find("<html lang=\"en\">"), std::string::npos);
}

TEST_F(WebPages, LoginsAreCheckedThrottledAndNeverEchoed)
{
    const std::string wrong = "user=admin&password=guess%3Cx&next=%2Fdevice%2F" + shieldKey_;
    // The refused attempt is not counted as a failure: the four wrong passwords that follow give
    // no report, and only the fifth does, with "after 5 failed logins".
    http::Request plain = request("POST", "/login", wrong);
    plain.commandsAllowed = false;
    EXPECT_EQ(pages_->handle(plain).status, kForbidden) << "no password over a link that is not safe";

    // Each failure sends the browser back to next with login=failed added and sets no cookie.
    for (int i = 0; i < 4; ++i) {
        const http::Response r = post("/login", wrong);
        EXPECT_EQ(r.status, kSeeOther);
        EXPECT_EQ(header(r, "Location"), "/device/" + shieldKey_ + "?login=failed");
        EXPECT_TRUE(header(r, "Set-Cookie").empty());
    }
    EXPECT_TRUE(reported_.empty());
    post("/login", wrong);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0], "web: 127.0.0.1 is locked out for 30 s after 5 failed logins");
    // Locked out: even the right password is not tried.
    const std::string right = "user=admin&password=" + std::string(metricstest::kPassword) + "&next=/";
    EXPECT_TRUE(header(post("/login", right), "Set-Cookie").empty());
    // The page asked for with login=locked tells the wait and never echoes the guess that was
    // sent.
    const http::Response page = get("/device/" + shieldKey_ + "?login=locked");
    EXPECT_NE(page.body.find("Try again in 30 s."), std::string::npos);
    EXPECT_EQ(page.body.find("guess"), std::string::npos);

    // 31 s takes the clock past the 30 s lock-out reported above.
    now_ += 31s;
    const http::Response ok = post("/login", right);
    EXPECT_EQ(header(ok, "Location"), "/");
    const std::string set = header(ok, "Set-Cookie");
    // Over plain HTTP the session cookie lacks Secure; the TLS request below, with a matching
    // https Origin, gets "; Secure".
    EXPECT_NE(set.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << set;
    EXPECT_EQ(set.find("Secure"), std::string::npos) << set;
    EXPECT_EQ(set.find(metricstest::kPassword), std::string::npos);

    http::Request tls = request("POST", "/login", right);
    tls.tls = true;
    tls.headers.emplace_back("Origin", "https://127.0.0.1:9722");
    EXPECT_NE(header(pages_->handle(tls), "Set-Cookie").find("; Secure"), std::string::npos);
    // A foreign Origin is refused, and so is Origin null with Sec-Fetch-Site cross-site; Origin
    // null with same-origin is let through.
    http::Request foreign = request("POST", "/login", right);
    foreign.headers.emplace_back("Origin", "http://evil.example");
    EXPECT_EQ(pages_->handle(foreign).status, kForbidden);
    http::Request crossSite = request("POST", "/login", right);
    crossSite.headers.emplace_back("Origin", "null");
    crossSite.headers.emplace_back("Sec-Fetch-Site", "cross-site");
    EXPECT_EQ(pages_->handle(crossSite).status, kForbidden);
    http::Request ours = request("POST", "/login", right);
    ours.headers.emplace_back("Origin", "null");  // a form of ours under the no-referrer policy
    ours.headers.emplace_back("Sec-Fetch-Site", "same-origin");
    EXPECT_EQ(pages_->handle(ours).status, kSeeOther);
    // A next that leaves our pages goes home instead.
    EXPECT_EQ(header(post("/login", "user=admin&password=" + std::string(metricstest::kPassword) +
                                        "&next=%2F%2Fevil.example"),
                     "Location"),
              "/");
}

// A command needs a session, the session's 32-character CSRF token and confirmed=1; without the
// last, the pages answer with a page that asks first.
TEST_F(WebPages, ACommandNeedsTheSessionTheTokenAndAConfirmation)
{
    const std::string target = "/device/" + shieldKey_ + "/command";
    EXPECT_EQ(post(target, "action=reboot-normal&confirmed=1").status, kForbidden) << "no session";
    const std::string csrf = logIn();
    ASSERT_EQ(csrf.size(), 32u);
    EXPECT_EQ(post(target, "action=reboot-normal&confirmed=1").status, kForbidden) << "no token";
    // A token of the right length that is not the session's is refused as well.
    EXPECT_EQ(post(target, "csrf=" + std::string(32, 'a') + "&action=reboot-normal&confirmed=1").status,
              kForbidden);

    const http::Response device = get("/device/" + shieldKey_);
    EXPECT_NE(device.body.find("name=\"csrf\" value=\"" + csrf + "\""), std::string::npos);
    EXPECT_EQ(device.body.find(cookie_.substr(cookie_.find('=') + 1)), std::string::npos)
        << "the session stays a cookie";

    // Without confirmed the answer is 200: a question naming the device (quotes escaped,
    // apostrophes as &#39;) with a hidden confirmed=1 field that resubmits the form.
    const http::Response ask = post(target, "csrf=" + csrf + "&action=reboot-normal&flag=1");
    EXPECT_EQ(ask.status, kOk);
    EXPECT_NE(ask.body.find("Restart the device &#39;Щит &quot;А&quot; \\ 1&#39;?"), std::string::npos);
    EXPECT_NE(ask.body.find("name=\"confirmed\" value=\"1\""), std::string::npos);

    // The manager has no switch library, so the device layer cannot send it.
    const http::Response sent = post(target, "csrf=" + csrf + "&action=reboot-normal&flag=1&confirmed=1");
    EXPECT_EQ(sent.status, kSeeOther);
    EXPECT_EQ(header(sent, "Location"), "/device/" + shieldKey_ + "?notsent=reboot-normal");
    // The log still records who sent the command and from which address, though it was not sent.
    const std::string log = get("/device/" + shieldKey_ + "/log.txt").body;
    EXPECT_NE(log.find("Web: RebootInNormalMode sent by user admin from 127.0.0.1."), std::string::npos)
        << log;
    EXPECT_NE(get("/device/" + shieldKey_ + "?notsent=reboot-normal").body.find("was not sent"),
              std::string::npos);

    // Even with session and token, a request that may not run commands gets 403; an action the
    // pages do not know gets 400.
    http::Request plain = request("POST", target, "csrf=" + csrf + "&action=shutdown&confirmed=1");
    plain.commandsAllowed = false;
    EXPECT_EQ(pages_->handle(plain).status, kForbidden);
    EXPECT_EQ(post(target, "csrf=" + csrf + "&action=format-disk&confirmed=1").status, 400);

    // Logout needs the token too, then the session is gone.
    EXPECT_EQ(post("/logout", "next=/").status, kForbidden);
    const http::Response out = post("/logout", "csrf=" + csrf + "&next=/");
    EXPECT_EQ(out.status, kSeeOther);
    // Max-Age=0 makes the browser drop the cookie; the session is gone on the server as well, so
    // the same token is refused afterwards.
    EXPECT_NE(header(out, "Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(post(target, "csrf=" + csrf + "&action=shutdown&confirmed=1").status, kForbidden);
}

// Idle time counts from the last use: the request at 14 minutes keeps the session alive, and 15
// further minutes without use end it, though the login was 29 minutes earlier.
TEST_F(WebPages, ASessionEndsAfterFifteenIdleMinutes)
{
    const std::string csrf = logIn();
    now_ += 14min;
    EXPECT_NE(get("/").body.find("Logged in as admin"), std::string::npos);
    now_ += 15min;
    EXPECT_EQ(get("/").body.find("Logged in as admin"), std::string::npos);
    EXPECT_EQ(post("/device/" + shieldKey_ + "/command", "csrf=" + csrf + "&action=shutdown").status,
              kForbidden);
}

// /events opens the fleet stream; ?device= with a known key opens that device's topic, and an
// unknown key opens no stream.
TEST_F(WebPages, TheEventStreamsHaveTheirTopics)
{
    const http::Response fleet = get("/events");
    EXPECT_TRUE(fleet.eventStream);
    EXPECT_EQ(fleet.streamTopic, "fleet");
    EXPECT_EQ(header(fleet, "Content-Type"), "text/event-stream");
    const http::Response device = get("/events?device=" + shieldKey_);
    EXPECT_EQ(device.streamTopic, "device/" + shieldKey_);
    EXPECT_FALSE(get("/events?device=zz").eventStream);
}

// Collects what the feed publishes.
class RecordingStreams : public http::EventStreams {
public:
    // One publish call as it was received.
    struct Event {
        std::string topic, event, data;
    };
    // The feed publishes from its own thread while the test reads, so both sides take the lock.
    void publish(const std::string &topic, const std::string &event, const std::string &data) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back({topic, event, data});
    }
    // Always reports one open stream.
    size_t openStreams() const override { return 1; }
    // Returns a copy made under the lock, so the waiting lambdas can scan it while publishing goes
    // on.
    std::vector<Event> taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::mutex lock;
    std::vector<Event> events;
};

// The live feed, started on the manager, must publish a fleet row and a device log line when a
// device stops answering, and must follow a device added after it started.
TEST_F(WebPages, TheFeedPublishesStateChangesAndNewLines)
{
    RecordingStreams streams;
    web::CLiveFeed feed(manager_, streams);
    feed.start();
    // The feed is cast to IDeviceNotifyTarget* before it becomes an integer, so the callback gets
    // the address of that base rather than of the CLiveFeed object as a whole.
    shield_->setChangeCallback(postDeviceChanged,
                               reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(&feed)));
    {
        // The log's callback is set while holding the log's lock.
        eventlog::LogLock lock(shield_->eventLog);
        shield_->eventLog.setChangeCallback(
            postLogChanged, reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(&feed)));
    }
    // The device stops answering: link code 1.
    const uint32_t payload[2] = {8, 1};
    // The manager's event callback is called directly, as the device layer calls it, with the
    // shield as its context; it must return 0.
    ASSERT_EQ(CDeviceManager::eventCallback(3, payload, reinterpret_cast<uintptr_t>(shield_)), 0);
    const std::string topic = "device/" + shieldKey_;
    // Both must arrive within 5 s: a fleet row whose JSON has state 3, and a log line on the
    // shield's own topic.
    ASSERT_TRUE(devicetest::waitUntil(
        [&] {
            bool row = false, line = false;
            for (const auto &e : streams.taken()) {
                row = row || (e.topic == "fleet" && e.event == "row" &&
                              e.data.find("\"state\":3") != std::string::npos);
                line = line || (e.topic == topic && e.event == "log" &&
                                e.data.find("State: Not answering.") != std::string::npos);
            }
            return row && line;
        },
        5s));

    // A device added after the start (a reread of the list) is followed as well.
    CDeviceRecord *late = manager_.addDevice();
    ASSERT_NE(late, nullptr);
    late->setChangeCallback(postDeviceChanged,
                            reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(&feed)));
    // Keyed the same way as shieldKey_, so the topic compared matches what the feed publishes.
    const std::string lateId = web::deviceKey(web::summarizeDevice(*late).deviceId);
    // Once the late device answers, its own topic must get a row with state 4.
    ASSERT_TRUE(metricstest::answer(late));
    ASSERT_TRUE(devicetest::waitUntil(
        [&] {
            for (const auto &e : streams.taken())
                if (e.topic == "device/" + lateId && e.event == "row" &&
                    e.data.find("\"state\":4") != std::string::npos)
                    return true;
            return false;
        },
        5s));
    // The feed stops first; then every callback set above is cleared, so no record keeps the
    // address of a feed that goes out of scope at the end of this test.
    feed.stop();
    late->setChangeCallback(nullptr, 0);
    shield_->setChangeCallback(nullptr, 0);
    // The log's callback is cleared under the log's lock, as it was set.
    eventlog::LogLock lock(shield_->eventLog);
    shield_->eventLog.setChangeCallback(nullptr, 0);
    for (const auto &e : streams.taken())
        EXPECT_EQ(e.data.find('\n'), std::string::npos) << "one data line per event";
}

}  // namespace
