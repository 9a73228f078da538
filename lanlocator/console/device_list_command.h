#pragma once
#include "lanlocator/console/console_options.h"
#include "lanlocator/devices/work_directories.h"

#include <iosfwd>

// The device list from the command line: lists, adds, changes or removes devices of the
// working directory's lanlocator.conf through the device layer's own reader and writer, once
// logged in. Nothing is polled. The read and the write are one edit under the directory's edit
// lock; a change is refused beside a locator window (or a holder that does not say what it
// is), and made beside a watcher, which is named, or told to reread the file with --reload.
// Returns the exit code: 0 done, 1 refused or failed, with the reason on standard error.
int runDeviceListCommand(const ConsoleOptions &options, const WorkDirectories &directories,
                         std::ostream &out);

// The device names of the working directory's file, one a line. The names are no secret and a
// completion asks for them, so this needs no login and takes no lock: the file is only ever
// replaced whole. Returns the exit code.
int printDeviceNames(const WorkDirectories &directories, std::ostream &out);
