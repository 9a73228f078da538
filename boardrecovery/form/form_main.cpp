/*
 * Starts the window. The port options are taken out of the command line into JobPorts, any other
 * "--" option is dropped, and what is left goes to TMainForm.
 */
#include "boardrecovery/form/form_main.h"

#include <QApplication>

#include "boardrecovery/form/main_form.h"

namespace {

const QString kBoardPortOption = QStringLiteral("--board-port");
const QString kLocalPortOption = QStringLiteral("--local-port");
const QString kOptionPrefix = QStringLiteral("--");

// Takes the port options out of the parameters and drops the console's options; the rest
// is the operator's command line.
QStringList takePortOptions(QStringList parameters, JobPorts &ports)
{
    QStringList rest;
    while (!parameters.isEmpty()) {
        const QString parameter = parameters.takeFirst();
        const bool board = parameter == kBoardPortOption;
        // A port option with no value after it falls through and is dropped as an option. A value
        // that does not parse, or is above 65535, is still used up but leaves the default:
        // "--board-port 70000" removes both words and keeps the default port.
        if ((board || parameter == kLocalPortOption) && !parameters.isEmpty()) {
            bool ok = false;
            const uint port = parameters.takeFirst().toUInt(&ok);
            if (ok && port <= 0xFFFF)
                (board ? ports.board : ports.local) = static_cast<uint16_t>(port);
        } else if (!parameter.startsWith(kOptionPrefix)) {
            rest.append(parameter);
        }
    }
    return rest;
}

}  // namespace

int runBoardRecoveryForm(int argc, char **argv)
{
    QApplication application(argc, argv);
    JobPorts ports;
    // mid(1) skips the program's own name.
    const QStringList parameters = takePortOptions(application.arguments().mid(1), ports);
    TMainForm form(parameters, ports);
    form.show();
    return application.exec();
}
