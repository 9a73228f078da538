/*
 * Answers the web interface's HTTP requests. handle routes the path, rejects unknown paths (404)
 * and wrong methods (405), and serves compiled assets before reading any field. It then parses
 * query and form fields (400 when malformed), builds the PageContext with language and session,
 * and serve dispatches by route. Sessions and the login throttle live in the object and carry
 * across requests, and a sign-in yields the CSRF token every logout and command must repeat. A
 * command takes two posts: the first renders a confirmation, and the second, with confirmed=1,
 * logs and sends it, then redirects with the outcome in the query.
 */
#include "lanlocator/web/web_pages.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/web/device_page.h"
#include "lanlocator/web/fleet_page.h"
#include "lanlocator/web/request_fields.h"
#include "lanlocator/web/web_assets.h"
#include "lanlocator/web/web_router.h"
#include "lanlocator/web/web_string_ids.h"

#include <chrono>

namespace web {

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusSeeOther = 303;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusForbidden = 403;
constexpr int kStatusNotFound = 404;
constexpr int kStatusMethodNotAllowed = 405;
constexpr const char *kHtml = "text/html; charset=utf-8";
constexpr const char *kLanguageCookieAge = "31536000";  // a year
constexpr const char *kStreamRetryMs = "1000";

// Wall-clock milliseconds for page times. Sessions and the throttle use clock_ instead.
int64_t unixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Where a form may send the browser back to: a page of ours, nothing else.
std::string safeNext(const std::optional<std::string> &next)
{
    if (!next || *next == "/")
        return "/";
    // Only a path that routes as a device page is kept. Anything else becomes "/", so a form
    // cannot send the browser to another place.
    const WebRoute route = routeWebRequest(*next);
    return route.kind == WebRoute::kDevice ? *next : "/";
}

// A POST from a page of another site says so: browsers name the site in Sec-Fetch-Site, or
// give its Origin. Under our no-referrer policy a form of our own sends the Origin "null",
// so that alone proves nothing either way.
bool sameOrigin(const http::Request &request)
{
    // When the browser sends Sec-Fetch-Site, that header decides alone. "same-origin" passes, and
    // so does "none", a navigation the user started; "same-site" and "cross-site" are refused.
    if (const std::string *site = request.header("Sec-Fetch-Site"))
        return *site == "same-origin" || *site == "none";
    const std::string *origin = request.header("Origin");
    if (!origin || *origin == "null")
        return true;
    const std::string *host = request.header("Host");
    return host && *origin == (request.tls ? "https://" : "http://") + *host;
}

// HttpOnly hides the token from scripts, and SameSite=Strict keeps it off requests other sites
// start. Secure is added only over TLS, so the cookie still works on plain HTTP. clear sends an
// expired cookie so the browser drops its copy.
std::string sessionCookie(std::string_view token, bool tls, bool clear)
{
    std::string cookie = std::string(CWebPages::kSessionCookie) + "=" + std::string(token) +
                         "; Path=/; HttpOnly; SameSite=Strict";
    if (tls)
        cookie += "; Secure";
    if (clear)
        cookie += "; Max-Age=0";
    return cookie;
}

http::Response redirect(const std::string &location)
{
    http::Response response;
    response.status = kStatusSeeOther;
    response.headers.emplace_back("Location", location);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

http::Response plainText(int status, const char *body)
{
    http::Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = body;
    return response;
}

bool methodAllowed(const std::string &method, bool post)
{
    // POST routes take only POST; all other routes take GET or HEAD.
    return post ? method == "POST" : method == "GET" || method == "HEAD";
}

http::Response methodNotAllowed(bool post)
{
    http::Response response;
    response.status = kStatusMethodNotAllowed;
    response.headers.emplace_back("Allow", post ? "POST" : "GET, HEAD");
    return response;
}

http::Response assetResponse(const std::string &path)
{
    const WebAsset *asset = findWebAsset(path);
    http::Response response;
    response.headers.emplace_back("Content-Type", std::string(asset->contentType));
    // no-cache lets the browser keep the asset but makes it revalidate before each use.
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.body = std::string(asset->body);
    return response;
}

// The query's fields and, for a post, the body's; false when either is malformed.
bool readFields(const http::Request &request, bool post, std::vector<FormField> &query,
                std::vector<FormField> &form)
{
    const std::optional<std::vector<FormField>> parsedQuery = parseFormFields(request.query);
    // A GET's body is never parsed, so its form stays empty.
    const std::optional<std::vector<FormField>> parsedForm =
        post ? parseFormFields(request.body)
             : std::optional<std::vector<FormField>>(std::vector<FormField>());
    if (!parsedQuery || !parsedForm)
        return false;
    query = *parsedQuery;
    form = *parsedForm;
    return true;
}

// The language chosen on the page (languageCookie then keeps it), else the one the cookie
// kept, else the browser's choice; the first when none of them is had.
int pageLanguage(const CPageTexts &texts, const http::Request &request, const std::vector<FormField> &query,
                 std::string &languageCookie)
{
    const std::string *cookies = request.header("Cookie");
    const std::optional<std::string> chosen = formField(query, "lang");
    // A lang the texts do not know gives -1 and falls through to the cookie, and no cookie is set
    // for it.
    int language = chosen ? texts.find(*chosen) : -1;
    if (language >= 0) {
        languageCookie = std::string(CWebPages::kLanguageCookie) + "=" + *chosen +
                         "; Path=/; SameSite=Strict; Max-Age=" + kLanguageCookieAge;
    } else if (const std::optional<std::string> kept =
                   cookies ? cookieValue(*cookies, CWebPages::kLanguageCookie) : std::nullopt) {
        language = texts.find(*kept);
    }
    if (language < 0) {
        const std::string *accept = request.header("Accept-Language");
        language = texts.choose(accept ? acceptedLanguages(*accept) : std::vector<std::string>());
    }
    // Any result still negative becomes 0, the first language.
    return std::max(language, 0);
}

}  // namespace

// One request as the pages see it: its route, fields, language and session.
struct CWebPages::Call {
    // This is a reference, so a Call must not outlive the handle call for its request.
    const http::Request &request;
    std::vector<FormField> query;
    std::vector<FormField> form;
    PageContext context;
    std::string sessionToken;
    std::string languageCookie;  // Set-Cookie for a language chosen on the page, or empty
};

CWebPages::CWebPages(CDeviceManager &manager, CPageTexts texts, LoginCheck loginCheck, Reporter reporter)
    : manager_(manager), texts_(std::move(texts)), loginCheck_(std::move(loginCheck)),
      reporter_(std::move(reporter)), clock_([] { return Clock::now(); })
{
}

http::Response CWebPages::handle(const http::Request &request)
{
    const WebRoute route = routeWebRequest(request.path);
    if (route.kind == WebRoute::kNotFound)
        return plainText(kStatusNotFound, "not found\n");
    const bool post = isPostRoute(route.kind);
    if (!methodAllowed(request.method, post))
        return methodNotAllowed(post);
    // Assets are answered before fields are parsed or a session resumed, so they need no valid
    // query or cookie.
    if (route.kind == WebRoute::kAsset)
        return assetResponse(request.path);

    Call call{request, {}, {}, {}, {}, {}};
    if (!readFields(request, post, call.query, call.form))
        return plainText(kStatusBadRequest, "malformed request\n");
    PageContext &context = call.context;
    context.texts = &texts_;
    context.nowMs = unixMs();
    context.path = request.path;
    context.commandsAllowed = request.commandsAllowed;
    context.language = pageLanguage(texts_, request, call.query, call.languageCookie);
    // The session is resumed before serving so the handlers see the user and CSRF token. A token
    // sessions_ does not accept leaves both empty.
    resumeSession(call);
    return serve(call, route);
}

// The signed-in user of a session the browser still holds.
void CWebPages::resumeSession(Call &call)
{
    const std::string *cookies = call.request.header("Cookie");
    if (const std::optional<std::string> token =
            cookies ? cookieValue(*cookies, kSessionCookie) : std::nullopt) {
        // Only an accepted token is stored in the call. logout and command treat an empty
        // sessionToken as signed out.
        if (const std::optional<CWebSessions::Session> session = sessions_.use(*token, clock_())) {
            call.sessionToken = *token;
            call.context.user = session->user;
            call.context.csrfToken = session->csrfToken;
        }
    }
}

http::Response CWebPages::serve(const Call &call, const WebRoute &route)
{
    switch (route.kind) {
    case WebRoute::kFleet:
        return fleet(call);
    case WebRoute::kDevice:
        return device(call, route.deviceId);
    case WebRoute::kDeviceLog:
        return deviceLog(call, route.deviceId);
    case WebRoute::kEvents:
        return events(call);
    case WebRoute::kLogin:
        return login(call);
    case WebRoute::kLogout:
        return logout(call);
    case WebRoute::kDeviceCommand:
        return command(call, route.deviceId);
    // These two never get here, because handle has already answered them; they are listed so the
    // switch covers every kind.
    case WebRoute::kAsset:
    case WebRoute::kNotFound:
        break;
    }
    return message(call, kStatusNotFound, ids::kDeviceNotFound);
}

http::Response CWebPages::page(const Call &call, int status, std::string body) const
{
    http::Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", kHtml);
    response.headers.emplace_back("Cache-Control", "no-store");
    // Set only when lang was chosen in this request's query.
    if (!call.languageCookie.empty())
        response.headers.emplace_back("Set-Cookie", call.languageCookie);
    response.body = std::move(body);
    return response;
}

http::Response CWebPages::message(const Call &call, int status, uint32_t textId) const
{
    return page(call, status, renderMessagePage(textId, call.context));
}

CDeviceRecord *CWebPages::findDevice(uint32_t deviceId) const
{
    // A linear search that summarizes each record; the first record whose summary carries deviceId
    // wins.
    for (CDeviceRecord *record : manager_.devices())
        if (summarizeDevice(*record).deviceId == deviceId)
            return record;
    return nullptr;
}

http::Response CWebPages::fleet(const Call &call)
{
    return page(
        call, kStatusOk,
        renderFleetPage(summarizeFleet(manager_), FleetView::fromQuery(call.request.query), call.context));
}

http::Response CWebPages::device(const Call &call, uint32_t deviceId)
{
    CDeviceRecord *record = findDevice(deviceId);
    if (!record)
        return message(call, kStatusNotFound, ids::kDeviceNotFound);
    unsigned pageNumber = 1;
    if (const std::optional<std::string> p = formField(call.query, "page"))
        pageNumber = unsigned(std::strtoul(p->c_str(), nullptr, 10));
    DeviceNotice notice;
    if (const std::optional<std::string> outcome = formField(call.query, "login")) {
        // The lockout is checked afresh, so it takes precedence over a failed outcome. Once it has
        // run out, the page stops showing it.
        const auto locked = throttle_.lockedFor(call.request.clientAddress, clock_());
        if (locked > Clock::duration::zero()) {
            notice.kind = DeviceNotice::kLockedOut;
            notice.seconds = unsigned(std::chrono::ceil<std::chrono::seconds>(locked).count());
        } else if (*outcome == "failed") {
            notice.kind = DeviceNotice::kLoginFailed;
        }
    }
    // command's redirect sets one of these fields. An action not in the table shows no notice, and
    // if both fields appear, the later one, notsent, wins.
    for (const char *field : {"sent", "notsent"}) {
        if (const std::optional<std::string> action = formField(call.query, field)) {
            notice.command = findWebCommand(*action);
            // field[0] tells "sent" from "notsent", since only the first starts with s.
            if (notice.command)
                notice.kind = field[0] == 's' ? DeviceNotice::kCommandSent : DeviceNotice::kCommandNotSent;
        }
    }
    return page(call, kStatusOk,
                renderDevicePage(detailOf(*record, call.context), pageNumber, notice, call.context));
}

http::Response CWebPages::deviceLog(const Call &call, uint32_t deviceId)
{
    CDeviceRecord *record = findDevice(deviceId);
    if (!record)
        return message(call, kStatusNotFound, ids::kDeviceNotFound);
    const DeviceDetail detail = detailOf(*record, call.context);
    http::Response response;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    // The device key is built into the download's file name, as device-<key>.log.
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"device-" + deviceKey(deviceId) + ".log\"");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = eventLogText(detail.logLines);
    return response;
}

http::Response CWebPages::events(const Call &call)
{
    http::Response response;
    if (const std::optional<std::string> key = formField(call.query, "device")) {
        uint32_t id = 0;
        // The key is parsed only to check it; the topic keeps the key text as the client sent it.
        if (!parseDeviceKey(*key, id))
            return message(call, kStatusBadRequest, ids::kDeviceNotFound);
        response.streamTopic = "device/" + *key;
    } else {
        response.streamTopic = "fleet";
    }
    response.eventStream = true;
    response.headers.emplace_back("Content-Type", "text/event-stream");
    response.headers.emplace_back("Cache-Control", "no-store");
    // The stream's first bytes tell the browser to reconnect after 1000 ms if the stream drops.
    response.body = std::string("retry: ") + kStreamRetryMs + "\n\n";
    return response;
}

http::Response CWebPages::login(const Call &call)
{
    const http::Request &request = call.request;
    // Sign-in is refused outright when commands are not allowed on this connection or the post
    // comes from another site.
    if (!request.commandsAllowed || !sameOrigin(request))
        return message(call, kStatusForbidden, ids::kRequestRefused);
    const std::string next = safeNext(formField(call.form, "next"));
    // Outcomes go back only to device pages. A next of P other than "/" gives P?login= followed by
    // "failed" or "locked"; "/" gets no outcome.
    const std::string back = next + (next == "/" ? "" : "?login=");
    const Clock::time_point now = clock_();
    // While the address is locked, the password is not checked at all.
    if (throttle_.lockedFor(request.clientAddress, now) > Clock::duration::zero())
        return redirect(next == "/" ? next : back + "locked");
    const std::string user = formField(call.form, "user").value_or(std::string());
    const bool good = loginCheck_(user, formField(call.form, "password").value_or(std::string()));
    if (!good) {
        // When failed returns true, the lockout is reported with its length in seconds and the
        // failure limit.
        if (throttle_.failed(request.clientAddress, now) && reporter_) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(CLoginThrottle::kLockout);
            reporter_(call.context.texts->format(
                0, ids::kLockoutReported,
                {request.clientAddress, unsigned(seconds.count()), unsigned(CLoginThrottle::kMaxFailures)}));
        }
        return redirect(next == "/" ? next : back + "failed");
    }
    throttle_.succeeded(request.clientAddress);
    // Any session the browser already held is closed first, so a sign-in always issues a fresh
    // token.
    if (!call.sessionToken.empty())
        sessions_.close(call.sessionToken);
    const std::optional<std::string> token = sessions_.open(user, now);
    // open can refuse a new session. The sign-in then ends as a refused request even though the
    // password was right.
    if (!token)
        return message(call, kStatusForbidden, ids::kRequestRefused);
    http::Response response = redirect(next);
    response.headers.emplace_back("Set-Cookie", sessionCookie(*token, request.tls, false));
    return response;
}

http::Response CWebPages::logout(const Call &call)
{
    const std::optional<std::string> csrf = formField(call.form, "csrf");
    // Logging out needs a live session, a csrf field equal to the session's token, and a
    // same-origin post. Otherwise the answer is 403 and the session stays open.
    if (call.sessionToken.empty() || !csrf || !sameToken(*csrf, call.context.csrfToken) ||
        !sameOrigin(call.request))
        return message(call, kStatusForbidden, ids::kRequestRefused);
    sessions_.close(call.sessionToken);
    http::Response response = redirect(safeNext(formField(call.form, "next")));
    // An empty value with Max-Age=0 removes the browser's cookie.
    response.headers.emplace_back("Set-Cookie", sessionCookie("", call.request.tls, true));
    return response;
}

http::Response CWebPages::command(const Call &call, uint32_t deviceId)
{
    // Besides the checks logout makes, a command also needs commandsAllowed on the connection.
    const std::optional<std::string> csrf = formField(call.form, "csrf");
    if (!call.request.commandsAllowed || call.sessionToken.empty() || !csrf ||
        !sameToken(*csrf, call.context.csrfToken) || !sameOrigin(call.request))
        return message(call, kStatusForbidden, ids::kRequestRefused);
    const WebCommand *command = findWebCommand(formField(call.form, "action").value_or(std::string()));
    if (!command)
        return message(call, kStatusBadRequest, ids::kRequestRefused);
    CDeviceRecord *record = findDevice(deviceId);
    if (!record)
        return message(call, kStatusNotFound, ids::kDeviceNotFound);
    // The flag counts only for commands whose entry has hasFlag, and only when the form sends
    // exactly "1".
    const bool flag = command->hasFlag && formField(call.form, "flag") == std::optional<std::string>("1");
    // Without confirmed=1 nothing is sent; the confirmation page is rendered with the flag chosen.
    if (formField(call.form, "confirmed") != std::optional<std::string>("1"))
        return page(call, kStatusOk,
                    renderCommandConfirmation(summarizeDevice(*record), *command, flag, call.context));

    // The command is logged before it is sent, so an attempt appears in the device's log even when
    // sending fails.
    record->eventLog.addMessage(ids::kLogWebCommand, command->literal, call.context.user,
                                call.request.clientAddress);
    bool sent = false;
    const std::string_view literal = command->literal;
    // Dispatch compares the literal with the manager's constants; a literal that matches none
    // leaves sent false.
    if (literal == CDeviceManager::kRebootInRecoverMode)
        sent = manager_.rebootInRecoverMode(record);
    else if (literal == CDeviceManager::kRebootInUpdateMode)
        sent = manager_.rebootInUpdateMode(record, flag);
    else if (literal == CDeviceManager::kRebootInNormalMode)
        sent = manager_.rebootInNormalMode(record, flag);
    else if (literal == CDeviceManager::kShutdown)
        sent = manager_.shutdown(record);
    // Redirecting after the post means reloading the result page repeats no command. device()
    // reads sent or notsent with the action name and shows the notice.
    return redirect("/device/" + deviceKey(deviceId) + (sent ? "?sent=" : "?notsent=") + command->action);
}

bool checkAdministratorLogin(std::string_view user, std::string_view password)
{
    // A copy, so a wrong guess never touches the credentials the device layer seals with.
    credentials::CCredentialStore copy = credentials::credentialStore();
    // A store whose checksum is not kChecksumLength long accepts no login at all.
    return copy.checksum().size() == credentials::CCredentialStore::kChecksumLength &&
           copy.verify(user, password);
}

}  // namespace web
