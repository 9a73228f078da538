// The commands of the command line: sent one at a time per device once it is online,
// followed to their end, and summed up.
#include "lanlocator/console/console_front_end.h"

#include "lanlocator/devices/device_manager.h"
#include "platform/last_error.h"

#include <iostream>

namespace {

const char *commandLiteral(ConsoleCommand::Action action)
{
    switch (action) {
    case ConsoleCommand::kRebootRecovery:
        return CDeviceManager::kRebootInRecoverMode;
    case ConsoleCommand::kRebootUpdate:
        return CDeviceManager::kRebootInUpdateMode;
    case ConsoleCommand::kRebootNormal:
        return CDeviceManager::kRebootInNormalMode;
    case ConsoleCommand::kShutdown:
        return CDeviceManager::kShutdown;
    }
    return "";
}

}  // namespace

void CConsoleFrontEnd::advanceCommands()
{
    std::map<CDeviceRecord *, bool> busy;  // one command at a time per device, in order
    for (PendingCommand &c : commands_) {
        if (c.ended || !c.record)
            continue;
        if (busy[c.record])
            continue;
        busy[c.record] = true;
        int state;
        const char *pending;
        int result;
        {
            std::lock_guard<std::recursive_mutex> guard(c.record->lock);
            state = c.record->state;
            pending = c.record->pendingCommand;
            result = c.record->commandResult;
        }
        if (c.sent) {
            // The end of a command takes the device out of restarting or shutting down
            // right after the result; wait for that, so the run ends in the final state.
            if (!pending && state != kStateRestarting && state != kStateShuttingDown) {
                c.ended = true;
                c.result = result;
                busy[c.record] = false;
            }
            continue;
        }
        if (state != kStateOnline || pending)
            continue;
        bool sent = false;
        switch (c.command.action) {
        case ConsoleCommand::kRebootRecovery:
            sent = manager_.rebootInRecoverMode(c.record);
            break;
        case ConsoleCommand::kRebootUpdate:
            sent = manager_.rebootInUpdateMode(c.record, c.command.flag);
            break;
        case ConsoleCommand::kRebootNormal:
            sent = manager_.rebootInNormalMode(c.record, c.command.flag);
            break;
        case ConsoleCommand::kShutdown:
            sent = manager_.shutdown(c.record);
            break;
        }
        c.sent = true;
        if (!sent) {
            c.ended = true;
            c.result = int(platform::lastError());
        }
    }
}

bool CConsoleFrontEnd::commandsEnded() const
{
    for (const PendingCommand &c : commands_)
        if (!c.ended)
            return false;
    return true;
}

void CConsoleFrontEnd::printSummary()
{
    for (const PendingCommand &c : commands_) {
        std::cerr << "lanlocator: " << commandLiteral(c.command.action) << (c.command.flag ? " (flag)" : "")
                  << " on '" << c.command.device << "': ";
        if (!c.ended)
            std::cerr << "not ended\n";
        else
            std::cerr << "result " << c.result << '\n';
    }
}
