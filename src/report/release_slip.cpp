/*
 * Lays out the release slip of one load on a single page and returns it as PDF bytes. The same
 * drawing routine runs first as dry runs, each leaving out one more of the oldest decisions, until
 * one run fits; then it runs once more and really draws. This works because SlipWriter moves its
 * position down the page alike in both modes, so a dry run predicts the real one. The footer is
 * drawn last, since it reports how many entries the real run had to leave out.
 */
#include "report/release_slip.h"

#include "report/pdf_document.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <hpdf.h>

namespace orvidane {

namespace {

constexpr double LEFT = 50;
constexpr double RIGHT = PDF_PAGE_WIDTH - 50;
// The footer's box starts 10 points lower, at 60, which keeps the last line clear of it.
constexpr double BOTTOM = 70;  // above the footer
constexpr double TEXT_SIZE = 10;
constexpr double LINE = 13;

// Writes lines top down, wrapping at blanks to the page's width; what does not fit above the footer
// is left out and counted. A dry run only counts.
class SlipWriter {
public:
    // A dry run needs the document as well: line breaks depend on the widths of its fonts.
    SlipWriter(HPDF_Doc pdf, HPDF_Page page, bool dry_run)
        : page_(page),
          dry_run_(dry_run),
          regular_(HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding")),
          bold_(HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding")) {}

    // The space above a heading grows with its size: 7.8 points at size 13, on top of the line
    // step that write() takes.
    void heading(const QString& text, double size = 13) {
        y_ -= size * 0.6;
        write(text, bold_, size, LEFT);
    }

    // A bold label with its value beside it, on the same line.
    void field(const QString& label, const QString& value) {
        // Wrapped lines of the value stay in its own column, which starts at x 160 and leaves
        // 385.28 points up to RIGHT.
        write(value, regular_, TEXT_SIZE, LEFT + 110, winansi(label));
    }

    void item(const QString& text, double indent = 0) { write(text, regular_, TEXT_SIZE, LEFT + indent); }

    void gap() { y_ -= LINE / 2; }
    int left_out() const { return left_out_; }

private:
    // y_ is the baseline of the line written last, so at TEXT_SIZE the lowest line starts from y_
    // 83 and lands exactly on 70.
    bool fits() const { return y_ - LINE >= BOTTOM; }

    void put(HPDF_Font font, double size, double x, double y, const QByteArray& text) {
        if (dry_run_) {
            return;
        }
        HPDF_Page_BeginText(page_);
        HPDF_Page_SetFontAndSize(page_, font, HPDF_REAL(size));
        HPDF_Page_TextOut(page_, HPDF_REAL(x), HPDF_REAL(y), text.constData());
        HPDF_Page_EndText(page_);
    }

    // libharu gives widths in thousandths of the font size: 5000 units at size 10 are 50 points.
    double width(HPDF_Font font, double size, const QByteArray& text) const {
        const HPDF_TextWidth w = HPDF_Font_TextWidth(
            font, reinterpret_cast<const HPDF_BYTE*>(text.constData()), HPDF_UINT(text.size()));
        return w.width * size / 1000.0;
    }

    // Writes one entry over as many lines as it needs. simplified() turns line breaks in typed
    // text into blanks, which winansi would otherwise show as "?". An empty text still takes one
    // line, so that its label appears.
    void write(const QString& text, HPDF_Font font, double size, double x, const QByteArray& label = {}) {
        QByteArray rest = winansi(text.simplified());
        bool first = true;
        do {
            if (!fits()) {
                // Counts once for the entry, however many of its wrapped lines are missing. y_
                // only ever goes down, so later entries are left out too unless a line still fits.
                ++left_out_;
                return;
            }
            y_ -= size * 1.3;
            if (first && !label.isEmpty()) {
                put(bold_, size, LEFT, y_, label);
            }
            first = false;
            int cut = rest.size();
            // Steps back from blank to blank until the piece fits; a word too long for the line
            // loses one character at a time instead. With "abc def" too wide, cut goes from 7 to
            // 3, and then to 2 if "abc" is still too wide. Stopping at 1 means that each pass
            // prints something, so the outer loop ends.
            while (cut > 1 && width(font, size, rest.left(cut)) > RIGHT - x) {
                const int blank = rest.lastIndexOf(' ', cut - 1);
                cut = blank > 0 ? blank : cut - 1;
            }
            put(font, size, x, y_, rest.left(cut));
            rest = rest.mid(cut).trimmed();
        } while (!rest.isEmpty());
    }

    HPDF_Page page_;
    bool dry_run_;
    HPDF_Font regular_;
    HPDF_Font bold_;
    double y_ = PDF_PAGE_HEIGHT - 50;
    int left_out_ = 0;
};

// "15/12/2026 20:35:14 (UTC 19:35:14)": local time for the reader, UTC as the ledger has it.
QString decision_time(const QString& utc_time) {
    // The text must carry its zone, such as a trailing Z: Qt reads an ISO time without one as
    // local time. A text that cannot be parsed is printed as it stands.
    const QDateTime utc = QDateTime::fromString(utc_time, Qt::ISODate);
    if (!utc.isValid()) {
        return utc_time;
    }
    return QStringLiteral("%1 (UTC %2)")
        .arg(utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
             utc.toUTC().toString(QStringLiteral("HH:mm:ss")));
}

// The slip with all but the oldest `skipped` decisions.
void draw(SlipWriter& w, const RecordedRelease& release, const CycleFacts& facts, int skipped) {
    const CycleFileId& id = release.checked.id;
    const CycleCheck& check = release.checked.check;
    const auto or_none = [](const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    w.heading(QStringLiteral("Load release slip — %1").arg(id.file), 16);
    w.gap();
    w.field(QStringLiteral("Cycle"), check.cycle_name);
    // Which load it was, as the people who file the slip know it.
    w.field(QStringLiteral("Cycle No."), or_none(facts.cycle_number));
    w.field(QStringLiteral("Customer"), or_none(facts.customer));
    w.field(QStringLiteral("Date"), facts.started
                                        ? facts.started->toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))
                                        : QStringLiteral("-"));
    w.field(QStringLiteral("Cycle file"), QStringLiteral("%1 (%2 bytes)").arg(id.file).arg(id.size));
    w.field(QStringLiteral("SHA-256"), QString::fromLatin1(id.sha256));
    w.field(QStringLiteral("Load"), release.state.text());

    w.heading(QStringLiteral("Check against the cycle profile"));
    w.field(QStringLiteral("Result"), check_outcome_text(check.outcome));
    w.field(QStringLiteral("Profile"), check.profile.value_or(QStringLiteral("none")));
    for (const QString& reason : check.reasons) {
        w.item(QStringLiteral("- ") + reason, 10);
    }
    for (const QString& measured : check.measurements) {
        w.item(QStringLiteral("Measured: ") + measured, 10);
    }

    w.heading(QStringLiteral("Decisions (the last one stands)"));
    if (skipped > 0) {
        // This note takes a line itself, so skipping a single decision gains room only if that
        // decision took more than one line.
        w.item(QStringLiteral("%1 earlier decisions are in the ledger only.").arg(skipped));
    }
    for (const ReleaseEntry& entry : release.state.entries.mid(skipped)) {
        const ReleaseRequest& r = entry.request;
        QString line = QStringLiteral("Ledger row %1: %2 — %3")
                           .arg(entry.seq)
                           .arg(decision_time(entry.utc_time), release_decision_text(r.decision).toUpper());
        // The outcome comes from the ledger entry, not from the check printed above.
        if (entry.override_check) {
            line += QStringLiteral(" (OVERRIDE of check %1)").arg(check_outcome_text(entry.check));
        }
        if (r.bi) {
            line += QStringLiteral(", BI ") + bi_result_text(*r.bi);
        }
        line += QStringLiteral(", by %1 (account %2)")
                    .arg(r.by, r.account.isEmpty() ? QStringLiteral("unknown") : r.account);
        w.item(line);
        if (!r.comment.isEmpty()) {
            w.item(QStringLiteral("Comment: ") + r.comment, 16);
        }
    }
}

}  // namespace

// Only the last extension is dropped: "a.b.csv" with seq 7 gives "a.b_release_7.pdf". The number
// keeps slips of different decisions on one cycle apart.
QString release_slip_path(const QString& graphs_dir, const QString& cycle_file, qint64 seq) {
    return QDir(graphs_dir)
        .filePath(QStringLiteral("%1_release_%2.pdf").arg(QFileInfo(cycle_file).completeBaseName()).arg(seq));
}

QByteArray release_slip_pdf(const RecordedRelease& release, const CycleFacts& facts) {
    // Declared before pdf so that it is destroyed after it, as the document's error callback
    // writes here.
    PdfErrors errors;
    HPDF_Page page = nullptr;
    const PdfDocument pdf = new_pdf_document(errors, page);
    const QString subject = QStringLiteral("SHA-256 of %1: %2")
                                .arg(release.checked.id.file, QString::fromLatin1(release.checked.id.sha256));
    HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_SUBJECT, subject.toLatin1().constData());

    // The standing decision must be on the page: the oldest ones give way when they do not all fit.
    int skipped = 0;
    for (; skipped < release.state.entries.size(); ++skipped) {
        // Each trial needs a fresh writer, because the position and the count of left-out entries
        // carry over within one.
        SlipWriter trial(pdf.get(), page, true);
        draw(trial, release, facts, skipped);
        if (trial.left_out() == 0) {
            break;
        }
    }
    // After a trial that fitted, this run leaves nothing out, as it makes the same moves with the
    // same `skipped`.
    SlipWriter writer(pdf.get(), page, false);
    draw(writer, release, facts, skipped);
    const QString printed =
        QStringLiteral(
            "Printed %1. Names are as typed, accounts as the operating system gave them: this slip is "
            "a record of the decisions, not an electronic signature.%2")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                 writer.left_out() > 0
                     ? QStringLiteral(" %1 more lines are in the ledger only.").arg(writer.left_out())
                     : QString());
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, HPDF_GetFont(pdf.get(), "Helvetica", "WinAnsiEncoding"), 8);
    // Drawn without SlipWriter, which writes nothing this far down. The box runs from y 60 down to
    // 20, and libharu wraps the text within it.
    HPDF_Page_TextRect(page, HPDF_REAL(LEFT), HPDF_REAL(BOTTOM - 10), HPDF_REAL(RIGHT), 20,
                       winansi(printed).constData(), HPDF_TALIGN_LEFT, nullptr);
    HPDF_Page_EndText(page);

    return pdf_document_bytes(pdf.get(), errors, QStringLiteral("the release slip"));
}

}  // namespace orvidane
