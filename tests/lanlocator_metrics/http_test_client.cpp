/*
 * A plain-socket HTTP client for the server tests. exchange opens a loopback connection, writes
 * the bytes exactly as given and reads until the server closes or the timeout passes. parseReply
 * splits that raw text into status, head and body. request builds an HTTP/1.0 request on top of
 * both, so the server closes after its answer and exchange returns without waiting out the
 * timeout. urlEncode and freePort help tests build targets and pick ports.
 */
#include "tests/lanlocator_metrics/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace httptest {

namespace {

constexpr size_t kReadChunk = 16384;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// A line matches only when its colon sits right after the name, compared case-insensitively. For
// name "Allow", the line "Allow: GET, HEAD\r" has its colon at 5, equal to the name's size, and
// yields "GET, HEAD" once the leading space and the \r left by getline are stripped.
// "Allow-Extra:" does not match, because its colon sits at 11.
std::string HttpReply::header(const std::string &name) const
{
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon == name.size() &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (!value.empty() && value.back() == '\r')
                value.pop_back();
            return value;
        }
    }
    return {};
}

int connectLoopback(uint16_t port, const char *source)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from = loopback(0);
    const sockaddr_in address = loopback(port);
    // With a source, the socket is bound to it before connect, so the server sees that address. An
    // unparsable source or a failed bind closes the socket and gives -1, just as a failed connect
    // does.
    if ((source && (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                    bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0)) ||
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string exchange(uint16_t port, const std::string &bytes, std::chrono::milliseconds timeout)
{
    const int fd = connectLoopback(port);
    std::string received;
    if (fd >= 0) {
        // The server may answer and close before it has read everything (an oversized
        // request): a failed send is part of the exchange, not an error of the test.
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<char> chunk(kReadChunk);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{fd, POLLIN, 0};
            // One deadline covers all reads: each poll waits only the time that is left. The loop
            // stops at the deadline, on a poll error or timeout, or when recv reports the close.
            if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0)
                break;
            const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                break;
            received.append(chunk.data(), size_t(n));
        }
        close(fd);
    }
    return received;
}

HttpReply parseReply(const std::string &raw)
{
    HttpReply reply;
    // Without a blank line, the whole text becomes the head and the body stays empty.
    const size_t end = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, end);
    if (end != std::string::npos)
        reply.body = raw.substr(end + 4);
    // The status is read only from text that starts with an HTTP/1.x line and is longer than 12
    // bytes. Offset 9 is just past "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200; any other text
    // leaves 0.
    if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12)
        reply.status = std::atoi(raw.c_str() + 9);
    return reply;
}

HttpReply request(uint16_t port, const std::string &method, const std::string &target,
                  const std::string &extraHeaders)
{
    // The last "\r\n" ends the head after extraHeaders, so each extra header must bring its own
    // "\r\n".
    return parseReply(exchange(port, method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                                         std::to_string(port) + "\r\n" + extraHeaders + "\r\n"));
}

std::string urlEncode(const std::string &text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only letters, digits and - _ . ~ are kept. Every other byte, each byte of a UTF-8
        // sequence included, becomes %XX in upper-case hex: a space gives %20 and '/' gives %2F.
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

uint16_t freePort()
{
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
    // closed at once, so another process may take the port before the test uses it; 0 comes back
    // when bind or getsockname fails.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}  // namespace httptest
