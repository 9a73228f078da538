#pragma once
#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

namespace sockets {

// A thin owner of one IPv4 socket handle (-1 when closed). Each call returns the
// system call's outcome; on a closed socket it fails. Failures set the last error.
class base_socket {
public:
    base_socket() = default;
    virtual ~base_socket();
    base_socket(const base_socket &) = delete;
    base_socket &operator=(const base_socket &) = delete;

    bool isOpen() const { return m_handle >= 0; }
    int handle() const { return m_handle; }

    bool create(int type);
    void close();

    virtual bool bind(const sockaddr_in &address);
    // Bytes sent, or -1.
    virtual long sendTo(const void *data, size_t length, const sockaddr_in &to);
    // Non-blocking mode.
    virtual bool prepare();

protected:
    bool setOption(int level, int name, int value);

private:
    int m_handle = -1;
};

}  // namespace sockets
