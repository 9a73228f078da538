/*
 * QV_VERSION is joined by literal concatenation, so it must be a string literal.
 */
#include "platform/program_version.h"

namespace platform {

std::string versionText(const char *program)
{
    return std::string(program) + " (Quelt QV service tools) " QV_VERSION "\n";
}

}  // namespace platform
