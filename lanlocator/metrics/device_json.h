#pragma once
#include <string>
#include <string_view>

// The JSON the console prints with --json and the metrics server's /devices serves.

// A JSON string literal of the text, quoted and escaped; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view text);

// {"device":NAME,"event":"state","state":N,"text":STATE_NAME}
std::string deviceStateJson(std::string_view device, int state, std::string_view stateName);
