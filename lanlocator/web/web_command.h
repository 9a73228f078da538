#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace web {

// The device commands the pages offer, as the console's --command names them.
struct WebCommand {
    const char *action;   // "reboot-recovery", ...
    const char *literal;  // the device manager's command literal
    uint32_t labelId;     // the button
    uint32_t questionId;  // the confirmation, with the device name
    bool hasFlag;         // the update and normal restarts carry the flag
};

std::span<const WebCommand> webCommands();
const WebCommand *findWebCommand(std::string_view action);

}  // namespace web
