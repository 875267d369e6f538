#pragma once

#include "archive/archive_publisher.h"
#include "settings/config.h"

#include <QObject>

#include <memory>

namespace orvidane {

// The program's link to the department archive: a publisher for the settings' archive, or none
// while archive_url is empty. Both entry points own one.
class ArchiveLink : public QObject {
    Q_OBJECT

public:
    explicit ArchiveLink(QObject* parent = nullptr);
    ~ArchiveLink() override;

    // Starts, restarts or stops the publisher so that it serves these settings; a publisher already
    // serving the same archive, name and data root is left running.
    void apply(const AppConfig& cfg);
    // Stops the publisher, if any (at the program's end).
    void stop();
    // The ledger has grown.
    void wake();
    bool active() const { return publisher_ != nullptr; }

signals:
    // Whether an archive is configured; emitted when that changes.
    void active_changed(bool active);
    // The publisher's state, on the thread that owns this object.
    void state_changed(const orvidane::ArchiveLinkState& state);

private:
    std::unique_ptr<ArchivePublisher> publisher_;
    ArchivePublisherSettings serving_;
};

}  // namespace orvidane
