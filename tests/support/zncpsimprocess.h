#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Runs zncpsim from QV_BIN_DIR on 127.0.0.1 with a free port; its log goes to a file
// whose text is available for failure messages. Stopped when the object goes away.
class ZncpSimProcess {
public:
    // arguments: everything but --listen. port 0: let the simulator choose.
    explicit ZncpSimProcess(const std::vector<std::string> &arguments, uint16_t port = 0);
    ~ZncpSimProcess();
    ZncpSimProcess(const ZncpSimProcess &) = delete;
    ZncpSimProcess &operator=(const ZncpSimProcess &) = delete;

    bool running() const { return pid_ > 0; }
    uint16_t port() const { return port_; }
    // SIGUSR1: the simulator stops or starts answering.
    void toggleSilent();
    void stop();
    std::string log() const;

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string logPath_;
};

}  // namespace testsupport
