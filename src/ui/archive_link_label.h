#pragma once

#include "archive/archive_publisher.h"

#include <QLabel>

namespace orvidane {

// The line the Monitor tab shows about the department archive, such as "Archive: connected ·
// 2 records waiting" or "Archive: not connected · 5 records waiting · last error: …" (the error's
// first line).
QString archive_link_text(const ArchiveLinkState& state);

// That line, coloured: green when all is archived, amber while records wait, red after an error; the
// tooltip has the whole error and the last archived row.
class ArchiveLinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit ArchiveLinkLabel(QWidget* parent = nullptr);

    void show_state(const orvidane::ArchiveLinkState& state);
};

}  // namespace orvidane
