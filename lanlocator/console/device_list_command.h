#pragma once
#include "lanlocator/console/console_options.h"
#include "lanlocator/devices/work_directories.h"

#include <iosfwd>

// The device list from the command line: lists, adds, changes or removes devices of the
// working directory's lanlocator.conf through the device layer's own reader and writer, on a
// directory already locked and logged in to. Nothing is polled. Returns the exit code: 0 done,
// 1 refused or failed, with the reason on standard error.
int runDeviceListCommand(const ConsoleOptions &options, const WorkDirectories &directories,
                         std::ostream &out);

// The device names of the working directory's file, one a line. The names are no secret and a
// completion asks for them, so this needs no login and takes no lock: the file is only ever
// replaced whole. Returns the exit code.
int printDeviceNames(const WorkDirectories &directories, std::ostream &out);
