#pragma once

#include <QObject>

namespace orvidane {

// Turns the operating system's requests to end the process (SIGINT and SIGTERM; Ctrl+C, Ctrl+Break and
// closing the console on Windows) into the signal `requested`, delivered through the event loop of the
// thread that made the object, so the work runs there and never inside a signal handler. One object
// per process; the handlers are removed again when it ends.
class StopRequests : public QObject {
    Q_OBJECT

public:
    explicit StopRequests(QObject* parent = nullptr);
    ~StopRequests() override;

    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

signals:
    void requested();
};

}  // namespace orvidane
