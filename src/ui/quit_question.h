#pragma once

#include <QMessageBox>

#include <functional>

namespace orvidane {

// The question before quitting while a cycle is recorded: staying is the default and the Escape
// answer; `quit` runs when the user chooses to quit anyway. Opened, never executed, so that no
// nested event loop holds the shutdown; it deletes itself when answered.
QMessageBox* open_quit_question(QWidget* parent, std::function<void()> quit);

}  // namespace orvidane
