#pragma once

#include <QString>

#include <functional>

namespace orvidane {

// Starts the "ConsoleEcho" thread that copies serial-console texts to standard output, so the serial
// reader never waits on a slow console. Does nothing in an installed build or when it already runs.
void start_console_echo();

// Hands one text to the echo without waiting; empty texts and installed builds echo nothing.
void enqueue_console_line(const QString& line);

}  // namespace orvidane
