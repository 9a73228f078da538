#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace boardrecovery::test {

// A run's log against the lines expected of it, in order, where the engine may have retried as
// the protocol lets it on a slow machine: a request resent after its time-out logs its line
// again, a long wait logs "Ждем...", and once something was resent, the board's second answer
// comes late, as a stray reply or as a repeat of a line already logged for that request. Any
// other line, a missing line or one out of order fails.
inline ::testing::AssertionResult loggedWithRetries(const std::vector<std::string> &actual,
                                                    const std::vector<std::string> &expected)
{
    auto isRequest = [](const std::string &t) { return t.rfind("--> ", 0) == 0; };
    size_t next = 0;
    std::string lastRequest;
    size_t lastRequestAt = 0;  // where in actual the latest distinct request began
    bool resent = false;
    std::ostringstream why;
    for (size_t i = 0; i < actual.size(); ++i) {
        const std::string &line = actual[i];
        if (next < expected.size() && line == expected[next]) {
            ++next;
            if (isRequest(line) && line != lastRequest) {
                lastRequest = line;
                lastRequestAt = i;
            }
            continue;
        }
        if (!lastRequest.empty() && line == lastRequest) {
            resent = true;
            continue;
        }
        if (line == "Ждем...")
            continue;
        bool answeredBefore = false;
        for (size_t k = lastRequestAt; k < i && !answeredBefore; ++k)
            answeredBefore = actual[k] == line && !isRequest(line);
        if (resent && (answeredBefore || line.rfind("Неизвестный ответ в фазе ", 0) == 0))
            continue;
        why << "line " << i << " \"" << line << "\" is neither the expected \""
            << (next < expected.size() ? expected[next] : std::string("(end)")) << "\" nor a retry";
        break;
    }
    if (why.str().empty() && next == expected.size())
        return ::testing::AssertionSuccess();
    if (why.str().empty())
        why << "missing from line " << next << ": \"" << expected[next] << "\"";
    why << "\nexpected:\n";
    for (const auto &t : expected)
        why << "  " << t << "\n";
    why << "logged:\n";
    for (const auto &t : actual)
        why << "  " << t << "\n";
    return ::testing::AssertionFailure() << why.str();
}

}  // namespace boardrecovery::test
