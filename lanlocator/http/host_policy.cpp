/*
 * Decides whether an HTTP Host value names this server. It splits off an optional port, which must
 * equal `port`, then accepts loopback names, the listen or local address, or any name in `names`,
 * ignoring case.
 */
#include "lanlocator/http/host_policy.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>

namespace {

constexpr size_t kMaxPortDigits = 5;

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isLoopbackIpv4(const std::string &name)
{
    in_addr parsed{};
    return inet_pton(AF_INET, name.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

}  // namespace

bool HostPolicy::allows(std::string_view host) const
{
    std::string_view name = host;
    std::string_view portText;
    // "[::1]:8080" splits into the name "[::1]" and the port text ":8080".
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr(0, close + 1);
        portText = host.substr(close + 1);
    } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        portText = host.substr(colon);
    }
    if (!portText.empty()) {
        portText.remove_prefix(1);  // ':' (or the first byte after ']', refused below)
        // The byte before the digits must be ':', which rejects "[::1]x80". An empty port such as
        // "host:" is refused. The limit of five digits keeps stoul from overflowing.
        if (host[host.size() - portText.size() - 1] != ':' || portText.empty() ||
            portText.size() > kMaxPortDigits ||
            !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(std::string(portText)) != port)
            return false;
    }
    if (!name.empty() && name.back() == '.')  // the fully qualified spelling of the same name
        name.remove_suffix(1);
    if (name.empty())
        return false;
    const std::string text(name);
    if (sameName(name, "localhost") || sameName(name, "[::1]") || isLoopbackIpv4(text) ||
        text == listenAddress || (!localAddress.empty() && text == localAddress))
        return true;
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string &given) { return sameName(name, given); });
}
