#pragma once

// The locator's window front end: login, then the main window, until the user leaves.
// Takes --workdir DIR and --broadcast ADDR[:PORT] like the console front end.
int runLocatorWindow(int argc, char **argv);
