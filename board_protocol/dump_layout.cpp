/*
 * Derives a dump's mask-file path by replacing the path's last extension with ".bad".
 */
#include "board_protocol/dump_layout.h"

namespace boardrecovery {

std::string pathStem(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "v1.2/dump" stays whole, while
    // "v1.2/dump.bin" gives "v1.2/dump".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

std::string badBlockPath(const std::string &path)
{
    return pathStem(path) + ".bad";
}

}  // namespace boardrecovery
