/*
 * Maps the action names a form may post to the device manager's command literals, together with
 * each command's button text, confirmation text and whether it takes a flag. findWebCommand
 * searches this fixed table by exact name and returns null for any other name; webCommands lists
 * it in table order.
 */
#include "lanlocator/web/web_command.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/resources/string_ids.h"

namespace web {

namespace {

namespace rid = resources::ids;

constexpr WebCommand kCommands[] = {
    {"reboot-recovery", CDeviceManager::kRebootInRecoverMode, rid::kTipRebootRecovery, rid::kAskRestart,
     false},
    {"reboot-update", CDeviceManager::kRebootInUpdateMode, rid::kTipRebootUpdate, rid::kAskRestart, true},
    {"reboot-normal", CDeviceManager::kRebootInNormalMode, rid::kTipRebootNormal, rid::kAskRestart, true},
    {"shutdown", CDeviceManager::kShutdown, rid::kTipShutdown, rid::kAskShutdown, false},
};

}  // namespace

std::span<const WebCommand> webCommands()
{
    return kCommands;
}

const WebCommand *findWebCommand(std::string_view action)
{
    for (const WebCommand &c : kCommands)
        if (action == c.action)
            return &c;
    return nullptr;
}

}  // namespace web
