#pragma once
#include "lanlocator/console/console_options.h"

// Logs in, starts the device manager in the working directory and runs the console
// front end; returns the process exit code.
int runConsole(const ConsoleOptions &options);
