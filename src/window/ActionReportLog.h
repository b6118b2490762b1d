#pragma once

struct DirectoryActionReport;

// A directory action the window asked for and the publisher refused goes to the log; the
// window has no place of its own to say why.
void logRefusedAction(const DirectoryActionReport &report);
