// CorvaneWatchdog: keeps CorvaneServer running for the user session. No options, no output.
#include "watchdog/watchdog.h"

int main() { return watchdog::run({.folder = watchdog::module_directory()}); }
