#pragma once
#include <string>
#include <string_view>

namespace web {

// Appends text for an HTML element or a quoted attribute: & < > " ' become references and an
// invalid UTF-8 sequence (a name typed in another code page) becomes U+FFFD, so no device
// name or log line can open markup. Every text from outside goes through here, once, where
// the page is built.
void appendHtml(std::string &out, std::string_view text);
std::string html(std::string_view text);

}  // namespace web
