#pragma once

// The locator's window front end: login, then the main window, until the user leaves.
// Takes --workdir DIR and --broadcast ADDR[:PORT] like the console front end; every other
// argument is left to Qt and the application. Without a display it says so and returns 1.
int runLocatorWindow(int argc, char **argv);

// The remove switch ("-remove", "/remove" or "\remove"): the program ends at once, silently.
bool hasRemoveSwitch(int argc, char **argv);
