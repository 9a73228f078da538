#include "lanlocator/console/console_front_end.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/model_table.h"
#include "lanlocator/eventlog/event_log.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"
#include "qscrt/inet_addr.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>

namespace ids = resources::ids;

namespace {

constexpr auto kWakeInterval = std::chrono::milliseconds(100);
std::atomic<bool> sStopRequested{false};

std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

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

CConsoleFrontEnd::CConsoleFrontEnd(CDeviceManager &manager, const ConsoleOptions &options, std::ostream &out)
    : m_manager(manager), m_options(options), m_out(out)
{
    for (const ConsoleCommand &c : options.commands)
        m_commands.push_back({c});
}

void CConsoleFrontEnd::requestStop()
{
    sStopRequested = true;
}

void CConsoleFrontEnd::postDeviceNotify(const DeviceNotify &notify)
{
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(notify);
    }
    m_queued.notify_one();
}

std::string CConsoleFrontEnd::nameOf(CDeviceRecord *record) const
{
    std::lock_guard<std::recursive_mutex> guard(record->lock);
    return record->config.name;
}

void CConsoleFrontEnd::attach()
{
    for (CDeviceRecord *record : m_manager.devices()) {
        m_logs[&record->eventLog] = record;
        m_views[record].state = record->currentState();
        record->setChangeCallback(postDeviceChanged,
                                  reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
        {
            eventlog::LogLock lock(record->eventLog);
            record->eventLog.setChangeCallback(
                postLogChanged, reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
        }
    }
    for (PendingCommand &c : m_commands) {
        for (CDeviceRecord *record : m_manager.devices())
            if (nameOf(record) == c.command.device)
                c.record = record;
        if (!c.record) {
            c.ended = true;
            c.result = -1;
            std::cerr << "lanlocator: no device named '" << c.command.device << "'\n";
        }
    }
}

void CConsoleFrontEnd::printTable()
{
    if (m_options.json) {
        for (CDeviceRecord *record : m_manager.devices())
            printState(record, record->currentState());
        return;
    }
    m_out << std::left << std::setw(4) << "#" << std::setw(24) << "name" << std::setw(18) << "model"
          << std::setw(10) << "factory" << std::setw(16) << "address"
          << "state\n";
    size_t index = 0;
    for (CDeviceRecord *record : m_manager.devices()) {
        DeviceConfiguration c = record->configuration();
        const DeviceModel *model = modelByCode(c.modelCode);
        char address[INETADDR_STR_SIZE] = "-";
        if (c.address)
            inetaddr_to_str(c.address, address);
        m_out << std::left << std::setw(4) << index++ << std::setw(24) << c.name << std::setw(18)
              << (model ? model->listText : "unknown") << std::setw(10) << c.factoryNumber << std::setw(16)
              << address << text(ids::stateName(record->currentState())) << (c.enabled ? "" : " (disabled)")
              << '\n';
    }
    if (index == 0)
        m_out << "(no devices in " << m_manager.configurationPath() << ")\n";
    m_out << std::flush;
}

void CConsoleFrontEnd::printState(CDeviceRecord *record, int state)
{
    const std::string name = nameOf(record);
    const std::string stateName = text(ids::stateName(state));
    if (m_options.json)
        m_out << "{\"device\":" << jsonString(name) << ",\"event\":\"state\",\"state\":" << state
              << ",\"text\":" << jsonString(stateName) << "}\n";
    else
        m_out << eventlog::timeStamp() << name << ": " << stateName << " (" << state << ")\n";
    m_out << std::flush;
}

void CConsoleFrontEnd::printLog(CDeviceRecord *record, int state, const std::string &line)
{
    const std::string name = nameOf(record);
    const std::string body = line.empty() ? line : line.substr(1);  // without the type code
    if (m_options.json)
        m_out << "{\"device\":" << jsonString(name) << ",\"event\":\"log\",\"state\":" << state
              << ",\"code\":" << jsonString(line.substr(0, 1)) << ",\"text\":" << jsonString(body) << "}\n";
    else
        m_out << body << "  [" << name << "]\n";
    m_out << std::flush;
}

void CConsoleFrontEnd::deviceChanged(CDeviceRecord *record)
{
    auto it = m_views.find(record);
    if (it == m_views.end())
        return;
    const int state = record->currentState();
    if (state != it->second.state) {
        it->second.state = state;
        printState(record, state);
    }
}

void CConsoleFrontEnd::logChanged(CDeviceRecord *record)
{
    DeviceView &view = m_views[record];
    std::vector<std::string> fresh;
    {
        eventlog::LogLock lock(record->eventLog);
        const size_t count = record->eventLog.count();
        // The ring drops its oldest lines when full, so find the last printed line from the end.
        size_t from = 0;
        if (count >= view.lastCount && !view.lastLine.empty()) {
            for (size_t i = count; i-- > 0;) {
                if (record->eventLog.entry(i) == view.lastLine) {
                    from = i + 1;
                    break;
                }
            }
        }
        for (size_t i = from; i < count; ++i)
            fresh.push_back(record->eventLog.entry(i));
        view.lastCount = count;
        if (count)
            view.lastLine = record->eventLog.entry(count - 1);
    }
    const int state = record->currentState();
    for (const std::string &line : fresh)
        printLog(record, state, line);
}

void CConsoleFrontEnd::handle(const DeviceNotify &notify)
{
    if (notify.code == DN_DEVICE_CHANGED) {
        deviceChanged(const_cast<CDeviceRecord *>(static_cast<const CDeviceRecord *>(notify.subject)));
    } else if (notify.code == DN_LOG_CHANGED) {
        auto it = m_logs.find(notify.subject);
        if (it != m_logs.end())
            logChanged(it->second);
    }
}

void CConsoleFrontEnd::advanceCommands()
{
    std::map<CDeviceRecord *, bool> busy;  // one command at a time per device, in order
    for (PendingCommand &c : m_commands) {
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
            sent = m_manager.rebootInRecoverMode(c.record);
            break;
        case ConsoleCommand::kRebootUpdate:
            sent = m_manager.rebootInUpdateMode(c.record, c.command.flag);
            break;
        case ConsoleCommand::kRebootNormal:
            sent = m_manager.rebootInNormalMode(c.record, c.command.flag);
            break;
        case ConsoleCommand::kShutdown:
            sent = m_manager.shutdown(c.record);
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
    for (const PendingCommand &c : m_commands)
        if (!c.ended)
            return false;
    return true;
}

void CConsoleFrontEnd::printSummary()
{
    for (const PendingCommand &c : m_commands) {
        std::cerr << "lanlocator: " << commandLiteral(c.command.action) << (c.command.flag ? " (flag)" : "")
                  << " on '" << c.command.device << "': ";
        if (!c.ended)
            std::cerr << "not ended\n";
        else
            std::cerr << "result " << c.result << '\n';
    }
}

int CConsoleFrontEnd::run()
{
    attach();
    printTable();
    // What the devices logged while the manager started comes first.
    for (CDeviceRecord *record : m_manager.devices())
        logChanged(record);
    const uint32_t start = platform::tickCount();
    const uint64_t limitMs = uint64_t(m_options.durationSeconds * 1000.0);
    for (;;) {
        advanceCommands();
        // A run without a duration ends with its last command.
        if (!limitMs && !m_commands.empty() && commandsEnded())
            break;
        if (sStopRequested.load())
            break;
        if (limitMs && platform::tickCount() - start >= limitMs)
            break;
        std::deque<DeviceNotify> batch;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            m_queued.wait_for(lock, kWakeInterval, [this] { return !m_queue.empty(); });
            batch.swap(m_queue);
        }
        for (const DeviceNotify &n : batch)
            handle(n);
    }
    // Nothing may post to this object once it is gone.
    for (CDeviceRecord *record : m_manager.devices()) {
        record->setChangeCallback(nullptr, 0);
        eventlog::LogLock lock(record->eventLog);
        record->eventLog.setChangeCallback(nullptr, 0);
    }
    std::deque<DeviceNotify> rest;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        rest.swap(m_queue);
    }
    for (const DeviceNotify &n : rest)
        handle(n);
    for (CDeviceRecord *record : m_manager.devices()) {
        logChanged(record);
        deviceChanged(record);
    }
    printSummary();
    bool allDone = true;
    for (const PendingCommand &c : m_commands)
        allDone = allDone && c.ended && c.result == 0;
    return allDone ? 0 : 1;
}
