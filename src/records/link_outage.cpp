/*
 * Writes the link-outage rows of a cycle file and reads them back. The writers and parsers share
 * the prefixes and the moment layout below, so changing either also stops rows already written
 * from being recognised.
 */
#include "records/link_outage.h"

namespace orvidane {

namespace {

const QString LOST_PREFIX = QStringLiteral("[monitor] Link lost: no data since ");
const QString BACK_PREFIX = QStringLiteral("[monitor] Link back: data again at ");
const QString MOMENT_FORMAT = QStringLiteral("dd/MM/yyyy HH:mm:ss");
const QString TIME_FORMAT = QStringLiteral("HH:mm:ss");
constexpr int MOMENT_LENGTH = 19;  // "19/12/2026 10:32:05"

// Reads the 19 characters after the prefix and ignores what follows, such as the bracketed reason
// of a lost row.
std::optional<QDateTime> moment_after(QStringView message, const QString& prefix) {
    if (!message.startsWith(prefix)) {
        return std::nullopt;
    }
    const QStringView moment = message.mid(prefix.size(), MOMENT_LENGTH);
    // The size test must come first: mid() gives a shorter view for a cut row, and index 10 could
    // lie outside it.
    if (moment.size() != MOMENT_LENGTH || moment[10] != QLatin1Char(' ')) {
        return std::nullopt;
    }
    // Date and time apart: a wall-clock time in a daylight-saving gap is still a time of the file.
    const QDate date = QDate::fromString(moment.left(10).toString(), QStringLiteral("dd/MM/yyyy"));
    const QTime time = QTime::fromString(moment.mid(11).toString(), TIME_FORMAT);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace

QString link_lost_event_text(const QDateTime& no_data_since, const QString& reason) {
    return QStringLiteral("%1%2 (%3)").arg(LOST_PREFIX, no_data_since.toString(MOMENT_FORMAT), reason);
}

QString link_back_event_text(const QDateTime& data_again_at) {
    return BACK_PREFIX + data_again_at.toString(MOMENT_FORMAT);
}

std::optional<QDateTime> parse_link_lost_event(QStringView message) {
    return moment_after(message, LOST_PREFIX);
}

std::optional<QDateTime> parse_link_back_event(QStringView message) {
    return moment_after(message, BACK_PREFIX);
}

QString link_outage_text(const LinkOutage& outage) {
    QString end = QStringLiteral("not restored");
    if (outage.back) {
        // Lost on 19/12 at 23:58:00 and back on 20/12 at 00:03:10 gives "20/12/2026 00:03:10" as
        // the end.
        end = outage.back->date() == outage.lost.date() ? outage.back->toString(TIME_FORMAT)
                                                        : outage.back->toString(MOMENT_FORMAT);
    }
    return QStringLiteral("Link lost %1 \u2013 %2").arg(outage.lost.toString(TIME_FORMAT), end);
}

}  // namespace orvidane
