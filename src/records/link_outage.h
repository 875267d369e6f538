#pragma once

// The monitor's own rows in a cycle file for an outage of the serial link during the cycle: one when
// the link is lost, one when the cycle's data comes again. Their text begins with "[monitor] ",
// which no board line can: every line the board gets into a cycle file is clean protocol text
// (letters, digits, blanks and . : / - _ # %, never "[") or a description line, which begins with
// its name ("CUSTOMER NAME:").

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVector>

#include <optional>

namespace orvidane {

// One outage: the PC's time of the last line before it and of the first after it, wall-clock times
// held with the UTC spec like every time of a cycle file; no end when the record ends within it.
struct LinkOutage {
    QDateTime lost;
    std::optional<QDateTime> back;
};

// "[monitor] Link lost: no data since 19/12/2026 10:32:05 (Serial lost: Input/output error)".
QString link_lost_event_text(const QDateTime& no_data_since, const QString& reason);
// "[monitor] Link back: data again at 19/12/2026 10:34:40".
QString link_back_event_text(const QDateTime& data_again_at);

// The time an event row of a cycle file names when it is one of these rows; nothing for any other.
std::optional<QDateTime> parse_link_lost_event(QStringView message);
std::optional<QDateTime> parse_link_back_event(QStringView message);

// "Link lost 10:32:05 – 10:34:40", the date added to a time on another day than the loss; an
// outage without end reads "Link lost 10:32:05 – not restored".
QString link_outage_text(const LinkOutage& outage);

}  // namespace orvidane
