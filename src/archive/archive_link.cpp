#include "archive/archive_link.h"

#include "archive/archive_connection.h"

#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "archive_link")

bool same_target(const ArchivePublisherSettings& a, const ArchivePublisherSettings& b) {
    return a.url == b.url && a.sterilizer_id == b.sterilizer_id && a.cycles_dir == b.cycles_dir &&
           a.graphs_dir == b.graphs_dir;
}

}  // namespace

ArchiveLink::ArchiveLink(QObject* parent) : QObject(parent) {}

ArchiveLink::~ArchiveLink() { stop(); }

void ArchiveLink::apply(const AppConfig& cfg) {
    const QString url = cfg.archive_url.trimmed();
    const ArchivePublisherSettings wanted{url, cfg.archive_sterilizer_id(), cfg.cycles_dir(),
                                          cfg.graphs_dir()};
    if (publisher_ && same_target(wanted, serving_)) {
        return;
    }
    const bool was_active = active();
    publisher_.reset();
    serving_ = wanted;
    if (!url.isEmpty()) {
        publisher_ = std::make_unique<ArchivePublisher>(wanted);
        connect(publisher_.get(), &ArchivePublisher::state_changed, this, &ArchiveLink::state_changed,
                Qt::QueuedConnection);
        qCInfo(lc).noquote() << "Publishing the records to the archive" << redact_archive_url(url) << "as"
                             << wanted.sterilizer_id;
        publisher_->start();
    }
    if (active() != was_active) {
        emit active_changed(active());
    }
}

void ArchiveLink::stop() {
    if (publisher_) {
        publisher_->stop();
    }
}

void ArchiveLink::wake() {
    if (publisher_) {
        publisher_->wake();
    }
}

}  // namespace orvidane
