#pragma once

#include <functional>

namespace orvidane::win32 {

// Hands Ctrl+C, Ctrl+Break, closing the console and system shutdown to `on_stop`, which runs on the
// thread that Windows starts for the event and must only pass the request on. One handler per
// process; installing again replaces the callback.
void install_stop_handler(std::function<void()> on_stop);

// Removes the handler; once this returns, `on_stop` is not running and is never called again.
void remove_stop_handler();

}  // namespace orvidane::win32
