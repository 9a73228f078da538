#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Runs zncpsim from QV_BIN_DIR as a child whose output goes to a log file (its text is
// available for failure messages) and learns the port it bound from its first line.
// Stopped when the object goes away.
class ZncpSimProcess {
public:
    ZncpSimProcess() = default;
    // On 127.0.0.1; arguments: everything but --listen. port 0: let the simulator choose.
    explicit ZncpSimProcess(const std::vector<std::string> &arguments, uint16_t port = 0);
    ~ZncpSimProcess();
    ZncpSimProcess(const ZncpSimProcess &) = delete;
    ZncpSimProcess &operator=(const ZncpSimProcess &) = delete;

    // arguments as given (with --listen); prefix: words before the simulator, for example
    // "ip netns exec NAME". False when it ended or printed no listening line in time.
    bool start(const std::vector<std::string> &arguments, const std::vector<std::string> &prefix = {});

    bool running() const { return pid_ > 0; }
    uint16_t port() const { return port_; }
    // One line to the control channel (the simulator runs with --stdin); returns once the
    // simulator has logged it.
    void command(const std::string &line);
    // SIGUSR1: the simulator stops or starts answering.
    void toggleSilent();
    void stop();
    std::string log() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    uint16_t port_ = 0;
    std::string logPath_;
};

}  // namespace testsupport
