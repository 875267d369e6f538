#pragma once

#include <QString>

#include <functional>

namespace orvidane {

// Starts the "ConsoleEcho" thread that copies serial-console texts to standard output, so the serial
// reader never waits on a slow console. Does nothing in an installed build or when it already runs.
void start_console_echo();

// Hands one text to the echo without waiting; empty texts and installed builds echo nothing.
void enqueue_console_line(const QString& line);

// Internal to the module; here so that its tests can reach them.
namespace detail {

// Where the echo thread writes each text; an empty sink restores the standard output writer.
void set_console_sink(std::function<void(const QString&)> sink);

// The standard output writer: the text and a line break in the console's encoding, or, when that
// fails, the text as UTF-8 and a line feed straight to the byte stream beneath standard output.
void write_console_text(const QString& text);

}  // namespace detail

}  // namespace orvidane
