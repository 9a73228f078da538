#pragma once
#include <string>
#include <string_view>

// The text as valid UTF-8: each invalid sequence becomes U+FFFD. Device names can come
// from files written elsewhere in another code page, and one invalid byte would make a
// whole JSON document or Prometheus scrape unreadable.
std::string validUtf8(std::string_view text);
bool isValidUtf8(std::string_view text);
