#pragma once
#include "lanlocator/shell/my_application.h"

// The locator's window front end: login, then the main window, until the user leaves.
// Takes --workdir DIR and --broadcast ADDR[:PORT] like the console front end; every other
// argument is left to Qt and the application. Without a display it says so and returns 1.
// The program hands in what makes the main window, which lives above the shell.
int runLocatorWindow(int argc, char **argv, CMyApplication::MainWindowFactory mainWindow);

// The remove switch ("-remove", "/remove" or "\remove"): the program ends at once, silently.
bool hasRemoveSwitch(int argc, char **argv);
