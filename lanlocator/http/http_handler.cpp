/*
 * Case-insensitive header lookup that Request::header forwards to.
 */
#include "lanlocator/http/http_handler.h"

#include <strings.h>

namespace http {

const std::string *findHeader(const HeaderList &headers, std::string_view name)
{
    for (const auto &[key, value] : headers) {
        // Equal lengths are checked first, so "Host" never matches "Hostname".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return &value;
    }
    return nullptr;
}

}  // namespace http
