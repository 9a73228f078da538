#pragma once
#include "lanlocator/http/http_handler.h"
#include "lanlocator/web/login_throttle.h"
#include "lanlocator/web/page_texts.h"
#include "lanlocator/web/web_sessions.h"

#include <functional>
#include <string>
#include <string_view>

class CDeviceManager;
class CDeviceRecord;

namespace web {

struct PageContext;
struct WebRoute;

// The locator's pages: the fleet "/", each device's "/device/<id>" with its event log as
// text, the login, the commands and the event stream the pages keep open. Read-only without
// a login; logins and commands only where the server says commands are allowed (loopback or
// TLS). Safe on several server threads at once: device data is copied under the records'
// locks, commands go through the device manager's requests.
class CWebPages : public http::Handler {
public:
    // True when (user, password) are the locator's administrator login. Must not keep either.
    using LoginCheck = std::function<bool(std::string_view user, std::string_view password)>;
    // A line for the locator's own log (a lock-out); no password in it.
    using Reporter = std::function<void(const std::string &line)>;
    using Clock = std::chrono::steady_clock;

    static constexpr const char *kSessionCookie = "qv_session";
    static constexpr const char *kLanguageCookie = "qv_lang";

    CWebPages(CDeviceManager &manager, CPageTexts texts, LoginCheck loginCheck, Reporter reporter);

    http::Response handle(const http::Request &request) override;

    // The session store and clock, for tests.
    CWebSessions &sessions() { return sessions_; }
    void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

private:
    struct Call;

    void resumeSession(Call &call);
    http::Response serve(const Call &call, const WebRoute &route);

    http::Response fleet(const Call &call);
    http::Response device(const Call &call, uint32_t deviceId);
    http::Response deviceLog(const Call &call, uint32_t deviceId);
    http::Response events(const Call &call);
    http::Response login(const Call &call);
    http::Response logout(const Call &call);
    http::Response command(const Call &call, uint32_t deviceId);

    CDeviceRecord *findDevice(uint32_t deviceId) const;
    http::Response page(const Call &call, int status, std::string body) const;
    http::Response message(const Call &call, int status, uint32_t textId) const;

    CDeviceManager &manager_;
    const CPageTexts texts_;
    LoginCheck loginCheck_;
    Reporter reporter_;
    CWebSessions sessions_;
    CLoginThrottle throttle_;
    std::function<Clock::time_point()> clock_;
};

// The login check of the console: the user and password must give the stored checksum.
bool checkAdministratorLogin(std::string_view user, std::string_view password);

}  // namespace web
