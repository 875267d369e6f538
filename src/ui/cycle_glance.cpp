/*
 * Shows the running cycle from the controller's signals once watch() has connected them. Each slot
 * updates the state and rewrites the labels it concerns, while a one-second tick redraws the
 * elapsed time between samples. That time rests on started_, on the last sample's time with its
 * arrival, and on link_lost_, so the slots set these before calling show_elapsed(). After the end
 * the last readings stay on display until another cycle starts.
 */
#include "ui/cycle_glance.h"

#include "ui/clock_text.h"
#include "ui/cycle_glance_p.h"

#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace orvidane {

namespace {

const QString NONE = QStringLiteral("\u2014");
constexpr int TICK_MS = 1000;

// A cell takes two grid rows, the caption above its value: cell row 1 fills grid rows 2 and 3. The
// value starts as a dash, and its label is returned for later updates.
QLabel* add_cell(QGridLayout* grid, int row, int column, const QString& caption, QWidget* parent) {
    auto* caption_label = new QLabel(caption, parent);
    caption_label->setStyleSheet(QStringLiteral("color: #64748b;"));
    auto* value = new QLabel(NONE, parent);
    QFont font = value->font();
    font.setPointSize(12);
    font.setBold(true);
    value->setFont(font);
    value->setStyleSheet(QStringLiteral("color: #0f172a;"));
    grid->addWidget(caption_label, row * 2, column);
    grid->addWidget(value, row * 2 + 1, column);
    return value;
}

}  // namespace

namespace detail {

QString elapsed_text(std::chrono::seconds elapsed) {
    // A negative time shows as zero.
    return clock_text(std::max<qint64>(0, elapsed.count()));
}

QString result_words(CycleResult result) {
    // There is no default case, so compilers can warn when a new result lacks its words; a value
    // outside the list gives an empty text.
    switch (result) {
        case CycleResult::complete:
            return QStringLiteral("Complete");
        case CycleResult::aborted:
            return QStringLiteral("Aborted");
        case CycleResult::error:
            return QStringLiteral("Ended in error");
        case CycleResult::incomplete:
            return QStringLiteral("Incomplete");
        case CycleResult::resumed:
            return QStringLiteral("Resumed and complete");
    }
    return {};
}

}  // namespace detail

CycleGlance::CycleGlance(QWidget* parent, Clock clock) : QWidget(parent), clock_(std::move(clock)) {
    // Tests the member, since the parameter has already been moved from.
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(0);
    result_ = add_cell(grid, 0, 0, QStringLiteral("Cycle"), this);
    result_->setObjectName(QStringLiteral("glance_result"));
    // "No data since 10:32:05" takes two lines rather than widening the window past a small screen.
    result_->setWordWrap(true);
    phase_ = add_cell(grid, 0, 1, QStringLiteral("Phase"), this);
    phase_->setObjectName(QStringLiteral("glance_phase"));
    elapsed_ = add_cell(grid, 0, 2, QStringLiteral("Elapsed"), this);
    elapsed_->setObjectName(QStringLiteral("glance_elapsed"));
    pressure_ = add_cell(grid, 1, 0, QStringLiteral("Pressure"), this);
    pressure_->setObjectName(QStringLiteral("glance_pressure"));
    temperature_ = add_cell(grid, 1, 1, QStringLiteral("Temperature"), this);
    temperature_->setObjectName(QStringLiteral("glance_temperature"));
    humidity_ = add_cell(grid, 1, 2, QStringLiteral("Humidity"), this);
    humidity_->setObjectName(QStringLiteral("glance_humidity"));
    for (int column = 0; column < 3; ++column) {
        grid->setColumnStretch(column, 1);
    }
    result_->setText(QStringLiteral("None yet"));
    tick_.setInterval(TICK_MS);
    connect(&tick_, &QTimer::timeout, this, &CycleGlance::show_elapsed);
}

// Call once per controller: Qt keeps duplicate connections, so a second call would run each slot
// twice per signal.
void CycleGlance::watch(const AppController& controller) {
    connect(&controller, &AppController::cycle_started, this, &CycleGlance::on_cycle_started);
    connect(&controller, &AppController::phase_changed, this, &CycleGlance::on_phase);
    connect(&controller, &AppController::live_plot_sample, this, &CycleGlance::on_sample);
    connect(&controller, &AppController::cycle_ended, this, &CycleGlance::on_cycle_ended);
    connect(&controller, &AppController::cycle_link_lost, this, &CycleGlance::on_link_lost);
    connect(&controller, &AppController::cycle_link_back, this, &CycleGlance::on_link_back);
}

void CycleGlance::on_cycle_started() {
    started_ = clock_();
    // Without this reset, show_elapsed() below would carry on from the previous cycle's last
    // sample instead of starting at zero.
    sample_elapsed_.reset();
    link_lost_ = false;
    mark_readings_stale(false);
    show_result(QStringLiteral("Running"), "#0f172a", "transparent");
    phase_->setText(NONE);
    show_readings(NONE, NONE, NONE);
    show_elapsed();
    tick_.start();
}

void CycleGlance::on_phase(const DeviceLine& line) {
    // A line beginning with STATE but no number names no phase: shown as the board sent it.
    phase_->setText(line.phase ? line.phase->name : line.state);
    // The tooltip keeps the state as received, also when the label shows the phase's name.
    phase_->setToolTip(line.state);
}

// The sample's own time becomes the new base of the elapsed display, correcting any drift of the
// local clock since the previous one. Readings are rounded to one decimal, so 21.46 shows as 21.5.
void CycleGlance::on_sample(double seconds, double pressure, double temperature, double humidity) {
    sample_elapsed_ = seconds;
    sample_at_ = clock_();
    show_readings(QStringLiteral("%1 kPa").arg(pressure, 0, 'f', 1),
                  QStringLiteral("%1 \u00b0C").arg(temperature, 0, 'f', 1),
                  QStringLiteral("%1 %").arg(humidity, 0, 'f', 1));
    show_elapsed();
}

void CycleGlance::on_cycle_ended(CycleResult result) {
    // Must come before started_ is reset, as show_elapsed() does nothing without it. The time
    // written here is the one that stays.
    show_elapsed();
    started_.reset();
    link_lost_ = false;
    mark_readings_stale(false);
    tick_.stop();
    const bool good = result == CycleResult::complete || result == CycleResult::resumed;
    show_result(detail::result_words(result), "#ffffff", good ? "#15803d" : "#b91c1c");
}

void CycleGlance::on_link_lost(const QDateTime& no_data_since) {
    // Set before show_elapsed() below, which then drops the seconds counted since the last sample:
    // with a sample at 600 s and 7 s gone by, the display goes back from 0:10:07 to 0:10:00. If no
    // sample has come yet, the time keeps running from the cycle's start.
    link_lost_ = true;
    const QString since =
        QStringLiteral("No data since %1").arg(no_data_since.toString(QStringLiteral("HH:mm:ss")));
    show_result(since, "#ffffff", "#b91c1c");
    // The readings are the last ones before the loss, not the chamber's now.
    mark_readings_stale(true);
    // These tooltips last until mark_readings_stale(false) clears them, on the link's return, the
    // cycle's end or the next start.
    for (QLabel* value : {pressure_, temperature_, humidity_, elapsed_}) {
        value->setToolTip(QStringLiteral("%1: the last value received.").arg(since));
    }
    show_elapsed();
}

// After a sample at 600 s and an outage of 90 s the display resumes from 0:10:00, not 0:11:30,
// until the next sample brings the board's figure.
void CycleGlance::on_link_back() {
    link_lost_ = false;
    // The outage's time is not the board's: the next row says how far it went meanwhile.
    sample_at_ = clock_();
    show_result(QStringLiteral("Running"), "#0f172a", "transparent");
    mark_readings_stale(false);
    show_elapsed();
}

// Covers the elapsed time as well as the three readings, but not the phase. Marking them stale
// leaves the tooltips to the caller.
void CycleGlance::mark_readings_stale(bool stale) {
    for (QLabel* value : {pressure_, temperature_, humidity_, elapsed_}) {
        value->setStyleSheet(stale ? QStringLiteral("color: #94a3b8; text-decoration: line-through;")
                                   : QStringLiteral("color: #0f172a;"));
        if (!stale) {
            value->setToolTip(QString());
        }
    }
}

void CycleGlance::show_elapsed() {
    // Between cycles the text is left alone, so the last cycle's time remains.
    if (!started_) {
        return;
    }
    double seconds = std::chrono::duration<double>(clock_() - *started_).count();
    // A sample at 125.4 s that came 2.8 s ago gives 128.2 s, shown as 0:02:08. Before the first
    // sample the time is counted from the start signal.
    if (sample_elapsed_) {
        // Between rows the PC's clock carries it on; while the link is lost it stands.
        seconds = *sample_elapsed_ +
                  (link_lost_ ? 0.0 : std::chrono::duration<double>(clock_() - sample_at_).count());
    }
    elapsed_->setText(detail::elapsed_text(std::chrono::seconds(qint64(std::floor(seconds)))));
}

void CycleGlance::show_readings(const QString& pressure, const QString& temperature,
                                const QString& humidity) {
    pressure_->setText(pressure);
    temperature_->setText(temperature);
    humidity_->setText(humidity);
}

// Replaces the label's whole style sheet, so both colours are needed each time; "transparent"
// removes the coloured box of an earlier result.
void CycleGlance::show_result(const QString& words, const char* colour, const char* background) {
    result_->setText(words);
    result_->setStyleSheet(
        QStringLiteral("color: %1; background-color: %2; border-radius: 4px; padding: 0 6px;")
            .arg(QLatin1String(colour), QLatin1String(background)));
}

}  // namespace orvidane
