#pragma once

#include "archive/archive_link.h"
#include "monitor/controller.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvidane {

// What the entry point hands the composition. The defaults are the program's own; tests hand in
// readers that need no board.
struct CompositionEnvironment {
    ControllerEnvironment controller = ControllerEnvironment::program_default();
    // Attaches the operational log file at the data root; nothing when empty.
    std::function<void(const QString& data_root)> start_file_logging;
    // Receives every serial-console text on the reader's thread (a development run's echo); none when empty.
    std::function<void(const QString&)> console_echo;
};

// The monitor as both programs run it: the controller on the loaded settings, the recovery of the
// cycles an earlier run left open, and the link to the department archive. The entry point builds
// one, connects what shows its messages, then starts it; the window only receives its parts.
class AppComposition {
public:
    // Loads the settings (on a first start, writes them); throws when they cannot be loaded or the
    // data root cannot be made.
    explicit AppComposition(CompositionEnvironment env = CompositionEnvironment());
    ~AppComposition();

    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

    AppController& controller() { return *controller_; }
    ArchiveLink& archive_link() { return archive_link_; }

    // Closes the cycle files a killed run left open. Its messages reach only the listeners connected
    // before; the operational log hears every message from here on.
    void recover_interrupted_cycles();
    // Opens the link to the board and, when the settings name one, the archive.
    void start();
    // The program's one end of the monitor; later calls do nothing.
    void shutdown();

private:
    ArchiveLink archive_link_;
    std::unique_ptr<AppController> controller_;
};

}  // namespace orvidane
