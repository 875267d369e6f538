#include "app/stop_requests.h"
#include "app/stop_requests_win32.h"

#include <QMetaObject>

namespace orvidane {

StopRequests::StopRequests(QObject* parent) : QObject(parent) {
    // The system's handler thread only posts the request; the work runs in this object's event loop.
    win32::install_stop_handler([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit requested(); }, Qt::QueuedConnection);
    });
}

StopRequests::~StopRequests() { win32::remove_stop_handler(); }

}  // namespace orvidane
