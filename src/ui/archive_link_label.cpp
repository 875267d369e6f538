/*
 * Turns the state of the archive link into a line of text, a colour and a tooltip.
 * archive_link_text builds the line without touching a widget; show_state sets all three from the
 * same state and keeps nothing of the state before it. The constructor passes a default state, so
 * the label has a text from the start.
 */
#include "ui/archive_link_label.h"

namespace orvidane {

namespace {

const char ALL_ARCHIVED_STYLE[] = "color: #15803d;";
const char WAITING_STYLE[] = "color: #b45309;";
const char FAILING_STYLE[] = "color: #b91c1c;";

}  // namespace

QString archive_link_text(const ArchiveLinkState& state) {
    QStringList parts;
    parts << (state.connected ? QStringLiteral("connected") : QStringLiteral("not connected"));
    if (state.waiting == 0) {
        parts << QStringLiteral("nothing waiting");
    } else {
        parts << QStringLiteral("%1 record%2 waiting").arg(state.waiting).arg(state.waiting == 1 ? "" : "s");
    }
    if (!state.last_error.isEmpty()) {
        // The client library adds hints on further lines; the tooltip has them.
        parts << QStringLiteral("last error: ") + state.last_error.section(QLatin1Char('\n'), 0, 0);
    }
    return QStringLiteral("Archive: ") + parts.join(QStringLiteral(" · "));
}

ArchiveLinkLabel::ArchiveLinkLabel(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("archive_link_label"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setWordWrap(true);
    // Plain text, so that an error containing markup characters is shown as it came.
    setTextFormat(Qt::PlainText);
    show_state(ArchiveLinkState{});
}

void ArchiveLinkLabel::show_state(const ArchiveLinkState& state) {
    setText(archive_link_text(state));
    const bool failing = !state.last_error.isEmpty() || !state.connected;
    // Failing is tested first: a link that is down shows red even with nothing waiting, and
    // waiting records show amber only while it is connected and has no error.
    setStyleSheet(QLatin1String(failing             ? FAILING_STYLE
                                : state.waiting > 0 ? WAITING_STYLE
                                                    : ALL_ARCHIVED_STYLE));
    QString tip =
        state.archived_seq > 0
            ? QStringLiteral("Ledger rows up to %1 are in the department archive.").arg(state.archived_seq)
            : QStringLiteral("No ledger row is known to be in the department archive yet.");
    if (!state.last_error.isEmpty()) {
        tip += QStringLiteral("\n\nLast error: ") + state.last_error;
    }
    setToolTip(tip);
}

}  // namespace orvidane
