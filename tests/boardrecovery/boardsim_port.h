#pragma once
#include <string>

namespace boardrecovery::test {

// The port of the "boardsim: listening on ADDRESS:PORT" line boardsim prints first.
inline std::string boardsimPort(const std::string &output)
{
    const size_t end = output.find('\n');
    const size_t colon = output.rfind(':', end);
    return output.substr(colon + 1, end - colon - 1);
}

}  // namespace boardrecovery::test
