// The pages' parts that need no device manager: escaping, request fields, routes, sessions,
// the lock-out, the renderers on hand-made data.
#include "lanlocator/web/device_page.h"
#include "lanlocator/web/fleet_page.h"
#include "lanlocator/web/html_text.h"
#include "lanlocator/web/login_throttle.h"
#include "lanlocator/web/request_fields.h"
#include "lanlocator/web/web_assets.h"
#include "lanlocator/web/web_router.h"
#include "lanlocator/web/web_sessions.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

using namespace std::chrono_literals;

// Renderers::SetUp asserts that both bundles were found here, falling back to the working
// directory when QV_BIN_DIR is unset.
web::CPageTexts builtTexts()
{
    const char *bin = std::getenv("QV_BIN_DIR");
    return web::CPageTexts::discover(bin ? bin : ".");
}

TEST(HtmlText, NothingFromOutsideOpensMarkup)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Each case pairs an input with its exact escaped output: markup characters and both quote
    // kinds become entities, valid UTF-8 passes unchanged, an embedded NUL is dropped, and an
    // existing entity is escaped again rather than kept.
    const Case cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a \"b\" & 'c'", "a &quot;b&quot; &amp; &#39;c&#39;"},
        {"Щит № 1", "Щит № 1"},
        // "Щит" in code page 1251 is not UTF-8: each byte becomes U+FFFD, none survives raw.
        {"\xD9\xE8\xF2<", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
        {std::string("a\0b", 3), "ab"},
        {"&amp;", "&amp;amp;"},
    };
    // The input is streamed after the check so a failing case names itself.
    for (const Case &c : cases)
        EXPECT_EQ(web::html(c.in), c.out) << c.in;
}

TEST(RequestFields, DecodesFormsAndRefusesWhatIsMalformed)
{
    // The second argument turns '+' into a space, as form bodies need; with false the plus stays
    // literal.
    EXPECT_EQ(web::percentDecode("a%20b+c", true), "a b c");
    EXPECT_EQ(web::percentDecode("a+b", false), "a+b");
    EXPECT_EQ(web::percentDecode("%D0%A9", true), "\xD0\xA9");
    // A truncated escape, non-hex digits and an escaped NUL must each be refused, with a result
    // that tests false rather than partial text.
    for (const char *bad : {"%", "%2", "%zz", "%00", "a%0"})
        EXPECT_FALSE(web::percentDecode(bad, true)) << bad;
    // One byte over kMaxFieldBytes is refused as well.
    EXPECT_FALSE(web::percentDecode(std::string(web::kMaxFieldBytes + 1, 'x'), true));

    // The empty pair between "&&" is skipped, and "empty=" gives an empty value, which differs
    // from a missing field that tests false.
    const auto fields = web::parseFormFields("csrf=abc&action=reboot-normal&flag=1&&empty=");
    ASSERT_TRUE(fields);
    EXPECT_EQ(web::formField(*fields, "action"), "reboot-normal");
    EXPECT_EQ(web::formField(*fields, "empty"), "");
    EXPECT_FALSE(web::formField(*fields, "missing"));
    // A field with no name or a bad escape refuses the whole body.
    EXPECT_FALSE(web::parseFormFields("=value"));
    EXPECT_FALSE(web::parseFormFields("a=%G0"));
    std::string many;
    // i runs from 0 through kMaxFormFields, so kMaxFormFields + 1 fields are built, one over the
    // limit.
    for (size_t i = 0; i <= web::kMaxFormFields; ++i)
        many += "f" + std::to_string(i) + "=1&";
    EXPECT_FALSE(web::parseFormFields(many));
}

TEST(RequestFields, CookiesAndLanguages)
{
    // Names match whole, so xqv_session is not qv_session, and the double quotes around a value
    // are removed.
    EXPECT_EQ(web::cookieValue("a=1; qv_session=abc; b=2", "qv_session"), "abc");
    EXPECT_EQ(web::cookieValue("qv_session=\"q\"", "qv_session"), "q");
    EXPECT_FALSE(web::cookieValue("xqv_session=abc", "qv_session"));
    EXPECT_FALSE(web::cookieValue("", "qv_session"));
    // The first of two same-named cookies counts, as browsers send the most specific first.
    EXPECT_EQ(web::cookieValue("n=1;n=2", "n"), "1");

    using Tags = std::vector<std::string>;
    // Each tag is cut to its primary language and ordered by q-value, highest first, with
    // duplicates kept; q=0 or an unparsable q drops the tag. "en;q=0.5, ru" gives ru first because
    // ru has the default q of 1.
    EXPECT_EQ(web::acceptedLanguages("ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7"), (Tags{"ru", "ru", "en", "en"}));
    EXPECT_EQ(web::acceptedLanguages("en;q=0.5, ru"), (Tags{"ru", "en"}));
    EXPECT_EQ(web::acceptedLanguages("ru;q=0, en"), (Tags{"en"}));
    EXPECT_EQ(web::acceptedLanguages("ru;q=abc, en"), (Tags{"en"}));
    EXPECT_EQ(web::acceptedLanguages(""), Tags{});
}

TEST(WebRouter, OnlyTheExactPathsReachAPage)
{
    struct Case {
        const char *path;
        web::WebRoute::Kind kind;
        uint32_t id;
    };
    // Routing compares exact strings. A device id must be eight lowercase hex digits, so
    // uppercase, seven or nine digits, a trailing slash, dot segments and percent-escapes all give
    // kNotFound with id 0.
    const Case cases[] = {
        {"/", web::WebRoute::kFleet, 0},
        {"/device/e3140064", web::WebRoute::kDevice, 0xE3140064},
        {"/device/e3140064/log.txt", web::WebRoute::kDeviceLog, 0xE3140064},
        {"/device/e3140064/command", web::WebRoute::kDeviceCommand, 0xE3140064},
        {"/events", web::WebRoute::kEvents, 0},
        {"/login", web::WebRoute::kLogin, 0},
        {"/logout", web::WebRoute::kLogout, 0},
        {"/assets/pages.js", web::WebRoute::kAsset, 0},
        {"/assets/pages.css", web::WebRoute::kAsset, 0},
        {"/assets/icon.svg", web::WebRoute::kAsset, 0},
        {"//", web::WebRoute::kNotFound, 0},
        {"/DEVICE/e3140064", web::WebRoute::kNotFound, 0},
        {"/device/E3140064", web::WebRoute::kNotFound, 0},
        {"/device/e314006", web::WebRoute::kNotFound, 0},
        {"/device/e31400640", web::WebRoute::kNotFound, 0},
        {"/device/e3140064/", web::WebRoute::kNotFound, 0},
        {"/device/e3140064/../log.txt", web::WebRoute::kNotFound, 0},
        {"/device/%65314006", web::WebRoute::kNotFound, 0},
        {"/assets/../metrics", web::WebRoute::kNotFound, 0},
        {"/assets/pages.js%00", web::WebRoute::kNotFound, 0},
        {"/events/", web::WebRoute::kNotFound, 0},
    };
    for (const Case &c : cases) {
        const web::WebRoute route = web::routeWebRequest(c.path);
        EXPECT_EQ(route.kind, c.kind) << c.path;
        EXPECT_EQ(route.deviceId, c.id) << c.path;
    }
    // Every path the server lists as exact must route somewhere, and the next loop requires each
    // asset to be among those paths.
    for (std::string_view path : web::webExactPaths())
        EXPECT_NE(web::routeWebRequest(path).kind, web::WebRoute::kNotFound) << path;
    // The server hands over only what it is told: every asset among the exact paths.
    const auto exact = web::webExactPaths();
    for (const web::WebAsset &a : web::webAssets())
        EXPECT_NE(std::find(exact.begin(), exact.end(), a.path), exact.end()) << a.path;
}

TEST(WebSessions, TokensAreRandomAndSessionsEndWhenIdle)
{
    web::CWebSessions sessions;
    const auto t0 = web::CWebSessions::Clock::now();
    std::set<std::string> tokens;
    // Twenty tokens, each 32 lowercase hex characters; one repeat would leave the set below 20.
    for (int i = 0; i < 20; ++i) {
        const auto token = web::randomToken();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        tokens.insert(*token);
    }
    EXPECT_EQ(tokens.size(), 20u);

    const auto token = sessions.open("admin", t0);
    ASSERT_TRUE(token);
    // Use at 14 minutes succeeds. From the use at 28 minutes, 43 minutes is 15 idle minutes and
    // ends the session, so the idle limit lies above 14 and at most 15 minutes.
    const auto session = sessions.use(*token, t0 + 14min);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user, "admin");
    // The CSRF token is a separate 32-character value and differs from the session token.
    EXPECT_EQ(session->csrfToken.size(), 32u);
    EXPECT_NE(session->csrfToken, *token);
    // Idle time counts from the last use.
    EXPECT_TRUE(sessions.use(*token, t0 + 28min));
    EXPECT_FALSE(sessions.use(*token, t0 + 43min));
    EXPECT_FALSE(sessions.use(*token, t0 + 43min)) << "an expired session stays ended";

    const auto other = sessions.open("admin", t0);
    ASSERT_TRUE(other);
    sessions.close(*other);
    EXPECT_FALSE(sessions.use(*other, t0));
    EXPECT_FALSE(sessions.use("", t0));
    EXPECT_FALSE(sessions.use(std::string(32, '0'), t0));

    // Opening kMaxSessions + 5 sessions, one a second apart, succeeds every time while the count
    // stays at kMaxSessions, so opening past the cap makes room rather than failing.
    for (size_t i = 0; i < web::CWebSessions::kMaxSessions + 5; ++i)
        ASSERT_TRUE(sessions.open("admin", t0 + std::chrono::seconds(i)));
    EXPECT_EQ(sessions.count(), web::CWebSessions::kMaxSessions);

    // Strings of different length never match, even when one is a prefix of the other.
    EXPECT_TRUE(web::sameToken("abc", "abc"));
    EXPECT_FALSE(web::sameToken("abc", "abd"));
    EXPECT_FALSE(web::sameToken("abc", "ab"));
}

TEST(LoginThrottle, TheFifthFailureLocksTheAddressOutForThirtySeconds)
{
    web::CLoginThrottle throttle;
    const auto t0 = web::CLoginThrottle::Clock::now();
    // The loop runs kMaxFailures - 1 times, so only the failure at t0 + 1s reaches the limit and
    // returns true.
    for (int i = 1; i < web::CLoginThrottle::kMaxFailures; ++i)
        EXPECT_FALSE(throttle.failed("10.0.0.1", t0)) << i;
    EXPECT_EQ(throttle.lockedFor("10.0.0.1", t0), web::CLoginThrottle::Clock::duration::zero());
    EXPECT_TRUE(throttle.failed("10.0.0.1", t0 + 1s));
    // The lock-out counts from that failure: 30 s left at t0 + 1s, 1 s at t0 + 30s, and none at t0
    // + 31s.
    EXPECT_EQ(throttle.lockedFor("10.0.0.1", t0 + 1s), 30s);
    EXPECT_EQ(throttle.lockedFor("10.0.0.1", t0 + 30s), 1s);
    EXPECT_EQ(throttle.lockedFor("10.0.0.2", t0 + 1s), web::CLoginThrottle::Clock::duration::zero())
        << "other addresses are not locked out";
    EXPECT_EQ(throttle.lockedFor("10.0.0.1", t0 + 31s), web::CLoginThrottle::Clock::duration::zero());
    // After the lock-out the address has five tries again.
    for (int i = 1; i < web::CLoginThrottle::kMaxFailures; ++i)
        EXPECT_FALSE(throttle.failed("10.0.0.1", t0 + 32s)) << i;
    // succeeded clears the four failures just made, so the next failure is again far from the
    // limit.
    throttle.succeeded("10.0.0.1");
    EXPECT_FALSE(throttle.failed("10.0.0.1", t0 + 33s)) << "a success forgets the failures";
}

// The id puts the factory number in the low bits of 0xE3140000; factory 11 gives 0xE314000B, which
// the pages show as d-e314000b.
web::DeviceSummary summary(const std::string &name, uint32_t factory, int state, uint32_t address)
{
    web::DeviceSummary d;
    d.name = name;
    d.modelCode = 0x5101;
    d.factoryNumber = factory;
    d.deviceId = 0xE3140000 | factory;
    d.state = state;
    d.lastAddress = address;
    return d;
}

class Renderers : public ::testing::Test {
protected:
    // find gives a negative index for a language with no bundle, and ASSERT stops the test before
    // any rendering. nowMs is fixed so the "ago" texts and the timeline come out exact.
    void SetUp() override
    {
        ASSERT_GE(texts_.find("en"), 0) << "the English bundle is not built";
        ASSERT_GE(texts_.find("ru"), 0) << "the Russian bundle is not built";
        context_.texts = &texts_;
        context_.language = texts_.find("en");
        context_.nowMs = 1'800'000'000'000;
        context_.path = "/";
    }
    web::CPageTexts texts_ = builtTexts();
    web::PageContext context_;
};

TEST_F(Renderers, TheFleetTableEscapesNamesAndCountsStates)
{
    // The first name tries markup with an event handler. The second mixes quotes, an ampersand and
    // a lone cp1251 byte that must become U+FFFD.
    std::vector<web::DeviceSummary> fleet = {
        summary("<img src=x onerror=alert(1)>", 11, kStateOnline, inet_addr("10.0.0.11")),
        summary("Щит \"А\" & \xD9", 12, kStateNotAnswering, 0),
        summary("Gamma", 13, kStateOnline, inet_addr("10.0.0.2")),
    };
    // Five seconds before nowMs renders as "5 s ago".
    fleet[0].lastReportMs = context_.nowMs - 5000;
    // presentMask flags which reported fields are set. Boot loader bytes 1, 2, 3 and 0x45 render
    // as 1.2.03.0045, and mode 4 renders as Normal.
    fleet[2].reported.presentMask = zncph::kBitDeviceMode | zncph::kBitBootLoaderVersion;
    fleet[2].reported.deviceMode = 4;
    fleet[2].reported.bootLoaderVersion[0] = 1;
    fleet[2].reported.bootLoaderVersion[1] = 2;
    fleet[2].reported.bootLoaderVersion[2] = 3;
    fleet[2].reported.bootLoaderVersion[3] = 0x45;
    const std::string page = web::renderFleetPage(fleet, {}, context_);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(page.find("Щит &quot;А&quot; &amp; \xEF\xBF\xBD"), std::string::npos);
    EXPECT_NE(page.find("Online 2 of 3"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"s3\">Not answering</td>"), std::string::npos);
    EXPECT_NE(page.find("5 s ago"), std::string::npos);
    EXPECT_NE(page.find("1.2.03.0045"), std::string::npos);
    EXPECT_NE(page.find(">Normal<"), std::string::npos);
    // No inline script or style: the policy would refuse them.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("style="), std::string::npos);
    EXPECT_EQ(page.find("<style"), std::string::npos);
    // The first " on" in the page must be the one inside the escaped name, so no handler attribute
    // comes before it.
    EXPECT_EQ(page.find(" on"), page.find(" onerror=alert(1)&gt;")) << "no event handler attributes";

    // Sorting by state descending puts the online device b ahead of the not-answering device c.
    web::FleetView byState = web::FleetView::fromQuery("sort=state&dir=desc&q=");
    const std::string sorted = web::renderFleetPage(fleet, byState, context_);
    EXPECT_LT(sorted.find("d-e314000b"), sorted.find("d-e314000c")) << "online before not answering";
    EXPECT_NE(sorted.find("aria-sort=\"descending\""), std::string::npos);

    // "gAm" finds Gamma, so the filter ignores case, yet the online count still covers the whole
    // fleet.
    const std::string filtered = web::renderFleetPage(fleet, web::FleetView::fromQuery("q=gAm"), context_);
    EXPECT_NE(filtered.find("d-e314000d"), std::string::npos);
    EXPECT_EQ(filtered.find("d-e314000b"), std::string::npos);
    EXPECT_NE(filtered.find("1 of 3 shown"), std::string::npos);
    EXPECT_NE(filtered.find("Online 2 of 3"), std::string::npos) << "the counts are the fleet's";
}

TEST_F(Renderers, TheRussianPageUsesTheRussianBundle)
{
    context_.language = texts_.find("ru");
    const std::string page = web::renderFleetPage({summary("A", 1, kStateOnline, 0)}, {}, context_);
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("В сети 1 из 1"), std::string::npos);
    EXPECT_NE(page.find(">ru</a>"), std::string::npos);
}

TEST_F(Renderers, TheDevicePageShowsTheLogNewestFirstInPages)
{
    web::DeviceDetail device;
    device.summary = summary("Node", 7, kStateOnline, 0);
    device.parameters = {{"Name", "Node"}, {"Model", "<b>"}};
    for (int i = 0; i < 250; ++i)
        device.logLines.push_back("I13.12.26 10:00:00.123 line " + std::to_string(i));
    device.logLines.push_back("E13.12.26 10:00:01.000 <error> & more");
    // An unknown level letter gives class lv-X, and the letter itself is dropped from the text.
    device.logLines.push_back("Zodd line");
    // With 960 units across 24 hours, each hour is 40 units wide. The change 48 hours back is
    // clipped to x 0, and the last hour starts at x 920 with width 40.
    device.history = {{context_.nowMs - 48LL * 3600 * 1000, kStateNotAnswering},
                      {context_.nowMs - 3600 * 1000, kStateOnline}};
    context_.path = "/device/e3140007";
    const std::string first = web::renderDevicePage(device, 1, {}, context_);
    EXPECT_LT(first.find("odd line"), first.find("&lt;error&gt; &amp; more"));
    EXPECT_LT(first.find("&lt;error&gt; &amp; more"), first.find("line 249"));
    EXPECT_NE(
        first.find("<li class=\"lv lv-E\"><span class=\"ts\">13.12.26 10:00:01.000</span> &lt;error&gt;"),
        std::string::npos);
    EXPECT_NE(first.find("class=\"lv lv-X\""), std::string::npos);
    EXPECT_EQ(first.find("line 151<"), std::string::npos) << "only 100 lines a page";
    EXPECT_NE(first.find("line 152<"), std::string::npos);
    EXPECT_NE(first.find("Page 1 of 3"), std::string::npos);
    EXPECT_NE(first.find("<td>&lt;b&gt;</td>"), std::string::npos);
    EXPECT_NE(first.find("href=\"/device/e3140007/log.txt\""), std::string::npos);
    // The band: not answering from 24 h ago, then online for the last hour.
    EXPECT_NE(first.find("<rect class=\"st-3\" x=\"0.00\""), std::string::npos);
    EXPECT_NE(first.find("<rect class=\"st-4\" x=\"920.00\" y=\"0\" width=\"40.00\""), std::string::npos);
    EXPECT_EQ(first.find("nodata"), std::string::npos);

    // Page 9 is past the end and is clamped to page 3.
    const std::string last = web::renderDevicePage(device, 9, {}, context_);
    EXPECT_NE(last.find("Page 3 of 3"), std::string::npos) << "a page beyond the end shows the last";
    EXPECT_NE(last.find("line 0<"), std::string::npos);

    // The text log drops each line's level letter, keeps empty lines and ends every line with a
    // newline.
    EXPECT_EQ(web::eventLogText({"I13.12.26 10:00:00.123 a", "", "Wb"}), "13.12.26 10:00:00.123 a\n\nb\n");
}

TEST_F(Renderers, CommandsNeedASecureLinkAndALogin)
{
    web::DeviceDetail device;
    device.summary = summary("Node", 7, kStateOnline, 0);
    context_.path = "/device/e3140007";
    // With commands not allowed, the page says why and offers no login form.
    context_.commandsAllowed = false;
    const std::string plain = web::renderDevicePage(device, 1, {}, context_);
    EXPECT_NE(plain.find("only when the locator listens on loopback or with TLS"), std::string::npos);
    EXPECT_EQ(plain.find("action=\"/login\""), std::string::npos);

    context_.commandsAllowed = true;
    // Commands are allowed but nobody is logged in, so a login form shows and no command form
    // does.
    const std::string anonymous = web::renderDevicePage(device, 1, {}, context_);
    EXPECT_NE(anonymous.find("action=\"/login\""), std::string::npos);
    EXPECT_EQ(anonymous.find("/command"), std::string::npos);

    // The user name is escaped, every command's action appears with the session's CSRF token, and
    // no button is disabled while idle.
    context_.user = "admin<";
    context_.csrfToken = "0123456789abcdef0123456789abcdef";
    const std::string logged = web::renderDevicePage(device, 1, {}, context_);
    EXPECT_NE(logged.find("Logged in as admin&lt;"), std::string::npos);
    for (const web::WebCommand &c : web::webCommands())
        EXPECT_NE(logged.find(std::string("name=\"action\" value=\"") + c.action), std::string::npos)
            << c.action;
    EXPECT_NE(logged.find("name=\"csrf\" value=\"0123456789abcdef0123456789abcdef\""), std::string::npos);
    EXPECT_EQ(logged.find(" disabled"), std::string::npos);

    // A pending command disables the buttons, shutdown among them, and the page states the seconds
    // left.
    device.summary.pendingCommand = "RebootInNormalMode";
    device.summary.commandAccepted = true;
    device.summary.commandSecondsLeft = 12;
    const std::string busy = web::renderDevicePage(device, 1, {}, context_);
    EXPECT_NE(busy.find("Command in progress: RebootInNormalMode The device accepted it and should be back "
                        "within 12 s."),
              std::string::npos);
    EXPECT_NE(busy.find("data-command=\"shutdown\" disabled"), std::string::npos);
}

TEST(WebAssets, AreCompiledInAndSmall)
{
    size_t total = 0;
    for (const web::WebAsset &a : web::webAssets()) {
        EXPECT_FALSE(a.body.empty()) << a.path;
        total += a.body.size();
    }
    EXPECT_NE(web::findWebAsset("/assets/pages.js"), nullptr);
    EXPECT_EQ(web::findWebAsset("/assets/other.js"), nullptr);
    // Nothing from another host (an SVG names its namespace, which is never fetched).
    for (const web::WebAsset &a : web::webAssets()) {
        std::string body(a.body);
        for (size_t at; (at = body.find("http://www.w3.org/")) != std::string::npos;)
            body.erase(at, 18);
        EXPECT_EQ(body.find("http"), std::string::npos) << a.path;
    }
    // All assets together must stay under 100 KiB.
    EXPECT_LT(total, 100u * 1024);
}

}  // namespace
