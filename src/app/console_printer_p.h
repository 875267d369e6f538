#pragma once

// The module's internals that its platform parts and its tests reach; never included by a public
// header.

#include "app/console_printer.h"

#include <QString>

#include <functional>

namespace orvidane {

namespace detail {

// Where the echo thread writes each text; an empty sink restores the standard output writer.
void set_console_sink(std::function<void(const QString&)> sink);

// The standard output writer: the text and a line break in the console's encoding, or, when that
// fails, the text as UTF-8 and a line feed straight to the byte stream beneath standard output.
void write_console_text(const QString& text);

}  // namespace detail

}  // namespace orvidane
