/*
 * Assembles the main window's widgets and wires them to the controller, the archive link, the
 * alarm board, the updater and the live-plot pump. Controller signals drive the display: state,
 * status, summary, check and console lines reach slots that rewrite labels, while plot samples
 * pass through the pump before they return as curves. The labels double as shared state, because
 * the tray tooltip is composed from the texts of the state label and the link notice. Widgets must
 * therefore exist before the tray is built and before the signals that name them are connected.
 * Exit requests pass through request_quit() and end in shutdown(), which takes effect once.
 */
#include "ui/main_window.h"

#include "archive/archive_link.h"
#include "monitor/alarm_board.h"
#include "settings/config.h"
#include "settings/version.h"
#include "settings/windows_startup.h"
#include "ui/alarm_banner.h"
#include "ui/archive_link_label.h"
#include "ui/check_label.h"
#include "ui/cycle_data_page.h"
#include "ui/cycle_glance.h"
#include "ui/live_plot_widget.h"
#include "ui/live_plot_worker.h"
#include "ui/quit_question.h"
#include "ui/settings_dialog.h"
#include "ui/status_icon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "main_window")

constexpr int DATA_TAB_INDEX = 2;
// QPlainTextEdit drops its oldest blocks past this count, which bounds the console's memory in a
// long session. on_serial_console_line() corrects the scroll position for the dropped blocks.
constexpr int CONSOLE_MAX_BLOCKS = 12000;
// Upper bound on how long shutdown() blocks the calling thread while the pump ends: 8 seconds.
constexpr unsigned long PUMP_STOP_WAIT_MS = 8000;
// Below this the curves cannot be told apart.
constexpr int PLOT_MIN_HEIGHT = 170;

// What a summary key shows before it has a value.
QString placeholder(const char* key) {
    // Wrapped so that == compares the characters; comparing two const char* would compare
    // addresses.
    const QLatin1String k(key);
    if (k == QLatin1String("cycle_name")) {
        return QStringLiteral("<Cycle Name>");
    }
    if (k == QLatin1String("heating_phase") || k == QLatin1String("leakage_test")) {
        return QStringLiteral("Pass or Failed");
    }
    // Also the answer for a key not named above, so a new summary key needs no entry here unless
    // it wants a text of its own.
    return QStringLiteral("...");
}

// Works on a copy of the font passed in, so the family and the other attributes of the label's own
// font carry over and just size and weight change.
QFont sized_font(QFont font, int point_size, bool bold = false) {
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

// Where Consolas is missing, the hint makes the platform pick its own fixed-width face.
QFont console_font() {
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Painted in code, so no image file has to be found at run time. A QPixmap needs the application
// object to exist first.
QIcon window_icon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkGreen);
    return QIcon(pixmap);
}

}  // namespace

namespace detail {

// Hands placeholder() on as the fallback for missing values, so an empty optional still yields a
// full panel that the caller can measure and show.
QString format_cycle_summary(const std::optional<CycleSummary>& summary) {
    return format_summary_lines(summary, placeholder).join(QLatin1Char('\n'));
}

// The amber pair set first is the fallback: a state other than NOT_CONNECTED (red) and CONNECTED
// (green) keeps it, RUNNING included, and so would a state added later.
QString state_style_sheet(MachineState state) {
    const char* color = "#7e5109";
    const char* background = "#fdebd0";
    if (state == MachineState::NOT_CONNECTED) {
        color = "#8b0000";
        background = "#f2dede";
    } else if (state == MachineState::CONNECTED) {
        color = "#0b5345";
        background = "#d5f5e3";
    }
    return QStringLiteral("color: %1; background-color: %2; border-radius: 12px; padding: 24px;")
        .arg(QLatin1String(color), QLatin1String(background));
}

}  // namespace detail

MainWindow::MainWindow(const QString& main_script, AppController& controller, ArchiveLink& archive_link,
                       MainWindowEnvironment env)
    : main_script_(main_script),
      env_(std::move(env)),
      controller_(&controller),
      archive_link_(&archive_link) {
    resize(900, 680);
    // Never beyond the screen: 900 x 680 at 150 % is taller than a 1366 x 768 screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Works in device-independent pixels: 1366 x 768 at 150 % is about 910 x 512, so the width
        // of 900 stays and the height of 680 is cut to 512 or less, as the available area also
        // leaves out the taskbar.
        resize(size().boundedTo(screen->availableGeometry().size()));
    }
    // Connected after the recovery of interrupted cycles: its messages reach only the log.
    connect(controller_, &AppController::message, this, &MainWindow::on_status_message, Qt::QueuedConnection);

    // A failed registry sync is logged and construction goes on; autostart is not worth losing the
    // window for.
    try {
        // canonicalFilePath() resolves links and relative parts, and returns an empty string when
        // the file does not exist.
        apply_autostart(controller_->config().start_with_windows,
                        QFileInfo(main_script_).canonicalFilePath());
    } catch (const AutostartError& error) {
        qCWarning(lc).noquote() << QStringLiteral("Autostart registry sync failed: %1").arg(error.what());
    }
    sync_window_title(controller_->state_label());

    // Has to come before the connections below, which take tabs_, live_plot_, archive_label_ and
    // data_page_ as they are at that moment. The message connection above can precede it because
    // it is queued: its slot runs from the event loop, when status_label_ exists.
    build_widgets();
    connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::on_main_tab_changed);
    connect(controller_, &AppController::serial_console_line, this, &MainWindow::on_serial_console_line,
            Qt::QueuedConnection);
    // Samples go straight into the pump's queue; the curves come back to the GUI thread.
    live_pump_ = std::make_unique<LiveTelemetryPumpThread>();
    connect(controller_, &AppController::live_plot_sample, live_pump_.get(),
            &LiveTelemetryPumpThread::add_sample);
    connect(controller_, &AppController::live_plot_clear, live_pump_.get(),
            &LiveTelemetryPumpThread::clear_buffer);
    connect(controller_, &AppController::live_plot_gap, live_pump_.get(), &LiveTelemetryPumpThread::add_gap);
    // Queued so that set_curves() runs in the widget's own thread whichever thread emits; Qt
    // widgets may be touched from the GUI thread alone.
    connect(live_pump_.get(), &LiveTelemetryPumpThread::curves_ready, live_plot_, &LivePlotWidget::set_curves,
            Qt::QueuedConnection);
    // Started after its inputs and its output are connected, so the first curves already have a
    // receiver.
    live_pump_->start();
    connect(controller_, &AppController::state_changed, this, &MainWindow::on_state_changed);
    connect(controller_, &AppController::cycle_link_lost, this, &MainWindow::on_cycle_link_lost);
    connect(controller_, &AppController::cycle_link_back, this, &MainWindow::on_cycle_link_back);
    connect(controller_, &AppController::cycle_started, this, [this] {
        // The panel is the last finished cycle's: it would pass for the running one's.
        cycle_summary_label_->setText(detail::format_cycle_summary(std::nullopt));
        // Also removes a lost-link notice, which would otherwise be read as the new cycle's.
        on_cycle_link_back();
    });
    // A cycle can end while its link is still lost; without this the notice would outlive the
    // cycle it speaks of.
    connect(controller_, &AppController::cycle_ended, this, &MainWindow::on_cycle_link_back);
    connect(controller_, &AppController::cycle_summary_ready, this, &MainWindow::on_cycle_summary_ready,
            Qt::QueuedConnection);
    connect(controller_, &AppController::cycle_checked, this, &MainWindow::on_cycle_checked,
            Qt::QueuedConnection);
    connect(archive_link_, &ArchiveLink::active_changed, archive_label_, &QWidget::setVisible);
    connect(archive_link_, &ArchiveLink::state_changed, archive_label_, &ArchiveLinkLabel::show_state);
    connect(archive_link_, &ArchiveLink::active_changed, data_page_, &CycleDataPage::set_archive_active);
    connect(archive_link_, &ArchiveLink::state_changed, data_page_, &CycleDataPage::show_archive_state);
    connect(controller_, &AppController::ledger_grown, data_page_, &CycleDataPage::refresh_table);
    // Rows that the data page itself adds to a ledger wake the archive link, so it need not wait
    // for the controller to do something.
    connect(data_page_, &CycleDataPage::ledger_grown, archive_link_, &ArchiveLink::wake);
    // Covers a quit that does not pass through request_quit(), for instance one called directly on
    // the application. After a normal exit the call finds shutdown() already done and returns.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::on_application_quit);

    // Needs the widgets, since the tooltip is read from state_label_ and link_notice_. It precedes
    // watch_alarms() so that an alarm raised by the first data-folder check finds the tray icon in
    // place.
    build_actions_and_tray();
    watch_alarms();
    // The window is passed twice because it fills two roles: the Qt object and the
    // UpdateSkipListener whose on_update_skipped() stores a skipped version.
    updater_ = new UpdateController(this, this, env_.updater);
    // The stored choices go in before the startup check is scheduled, so that check already knows
    // whether it is wanted and which version to pass over.
    updater_->configure(controller_->config().check_for_updates,
                        controller_->config().skipped_update_version);
    updater_->schedule_startup_check();
}

// Runs while the members still exist, so the pump is asked to stop before live_pump_ destroys it.
// The controller and the archive link are used here too and must still be alive.
MainWindow::~MainWindow() { shutdown(); }

void MainWindow::build_widgets() {
    // The board comes first because the banner holds on to it by reference. Its signals for the
    // tray are connected later, in watch_alarms().
    alarms_ = new AlarmBoard(this);
    alarms_->watch(*controller_);
    alarm_banner_ = new AlarmBanner(*alarms_, this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    // The order of the addTab() calls fixes the indexes: monitor 0, console 1, data page 2. The
    // last must equal DATA_TAB_INDEX, or on_main_tab_changed() refreshes the page's paths on the
    // wrong tab.
    tabs_->addTab(build_monitor_tab(), QStringLiteral("Monitor"));
    tabs_->addTab(build_console_tab(), QStringLiteral("Serial console"));
    data_page_ = new CycleDataPage(this);
    give_data_page_paths();
    // "&&" draws one ampersand; a lone "&" would hide itself and make the blank a mnemonic.
    tabs_->addTab(data_page_, QStringLiteral("Data && reports"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    // Above the tabs: seen whichever page is open.
    layout->addWidget(alarm_banner_);
    layout->addWidget(tabs_);
    // A screen smaller than the window's least size (1366 x 768 at 200 %) scrolls the window's
    // contents instead of cutting them off.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("window_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the contents grow with the window; scroll bars appear when the window falls below their
    // minimum size. Without it the contents would keep their own size and leave the rest of the
    // window blank.
    scroll->setWidgetResizable(true);
    scroll->setWidget(central);
    setCentralWidget(scroll);
}

// Stacks two panes in a vertical splitter: state, glance and status above, plot, summary and check
// below. The panes and the tab are created without a parent; the splitter, the layout and finally
// addTab() adopt them.
QWidget* MainWindow::build_monitor_tab() {
    auto* upper = new QWidget();
    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(8, 10, 8, 6);

    company_label_ = new QLabel(COMPANY_NAME, upper);
    company_label_->setObjectName(QStringLiteral("company_label"));
    company_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    company_label_->setFont(sized_font(company_label_->font(), 18, true));
    company_label_->setStyleSheet(
        QStringLiteral("QLabel {color: #0e7490;background-color: #ecfeff;border-left: 5px solid #06b6d4;"
                       "padding: 10px 16px;border-radius: 6px;}"));
    // Shown only while the settings name a department archive.
    archive_label_ = new ArchiveLinkLabel(upper);
    archive_label_->setVisible(false);

    state_label_ = new QLabel(controller_->state_label(), upper);
    state_label_->setObjectName(QStringLiteral("state_label"));
    state_label_->setAlignment(Qt::AlignCenter);
    state_label_->setFont(sized_font(state_label_->font(), 28, true));
    state_label_->setStyleSheet(detail::state_style_sheet(controller_->state()));
    glance_ = new CycleGlance(upper);
    glance_->setObjectName(QStringLiteral("cycle_glance"));
    glance_->watch(*controller_);
    // The state and the glance side by side, the maker's name beside the status line: each line here
    // is a line less of the plot, which matters on a small screen at 150 %.
    link_notice_ = new QLabel(upper);
    link_notice_->setObjectName(QStringLiteral("link_notice"));
    link_notice_->setAlignment(Qt::AlignCenter);
    link_notice_->setWordWrap(true);
    link_notice_->setFont(sized_font(link_notice_->font(), 11, true));
    link_notice_->setStyleSheet(
        QStringLiteral("color: #ffffff; background-color: #b91c1c; border-radius: 6px; padding: 4px 8px;"));
    link_notice_->setVisible(false);
    auto* state_column = new QVBoxLayout();
    state_column->setContentsMargins(0, 0, 0, 0);
    state_column->setSpacing(4);
    state_column->addWidget(state_label_);
    state_column->addWidget(link_notice_);
    auto* state_row = new QHBoxLayout();
    state_row->setContentsMargins(0, 0, 0, 0);
    // Stretch factors 2 and 3 give the state column about two fifths of the row's width and the
    // glance three fifths.
    state_row->addLayout(state_column, 2);
    state_row->addWidget(glance_, 3);
    upper_layout->addStretch(1);
    upper_layout->addLayout(state_row);
    upper_layout->addWidget(archive_label_);

    status_label_ = new QLabel(QStringLiteral("Opening serial port…"), upper);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setAlignment(Qt::AlignCenter);
    status_label_->setWordWrap(true);
    status_label_->setFont(sized_font(status_label_->font(), 11));
    status_label_->setStyleSheet(QStringLiteral("color: #475569; padding: 4px 12px 10px 12px;"));
    auto* status_row = new QHBoxLayout();
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->addWidget(company_label_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    status_row->addWidget(status_label_, 1);
    upper_layout->addLayout(status_row);
    upper_layout->addStretch(1);

    auto* lower = new QWidget();
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    lower_layout->setSpacing(8);
    live_plot_ = new LivePlotWidget(lower);
    live_plot_->setObjectName(QStringLiteral("live_plot"));
    live_plot_->setMinimumHeight(PLOT_MIN_HEIGHT);
    lower_layout->addWidget(live_plot_, 1);
    cycle_summary_label_ = new QLabel(detail::format_cycle_summary(std::nullopt), lower);
    cycle_summary_label_->setObjectName(QStringLiteral("cycle_summary_label"));
    cycle_summary_label_->setWordWrap(true);
    cycle_summary_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cycle_summary_label_->setFont(console_font());
    cycle_summary_label_->setStyleSheet(QStringLiteral(
        "background-color: #f8f9fa; border: 1px solid #dcdcdc; border-radius: 8px; padding: 10px;"));
    // Scrolls where the window is too short for all nine lines, so that the plot keeps its height.
    auto* summary_area = new QScrollArea(lower);
    summary_area->setWidget(cycle_summary_label_);
    summary_area->setWidgetResizable(true);
    summary_area->setFrameShape(QFrame::NoFrame);
    // Measured once, from the placeholder text with the final font and padding, so text, font and
    // style sheet have to be set before this line. The area may then shrink from the full panel to
    // about three text lines.
    summary_area->setMaximumHeight(cycle_summary_label_->sizeHint().height());
    summary_area->setMinimumHeight(cycle_summary_label_->fontMetrics().lineSpacing() * 3);
    lower_layout->addWidget(summary_area, 0);
    check_label_ = new CycleCheckLabel(lower);
    lower_layout->addWidget(check_label_, 0);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(upper);
    splitter->addWidget(lower);
    // When the window grows, the extra height goes to the lower pane with the plot; the upper one
    // keeps its size.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // Starting proportions rather than fixed heights: QSplitter shares out the height it really
    // has in the ratio 140 to 520.
    splitter->setSizes({140, 520});

    auto* tab = new QWidget();
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    return tab;
}

QWidget* MainWindow::build_console_tab() {
    auto* tab = new QWidget();
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(4, 4, 4, 4);
    serial_log_ = new QPlainTextEdit(tab);
    serial_log_->setObjectName(QStringLiteral("serial_log"));
    serial_log_->setReadOnly(true);
    serial_log_->setMaximumBlockCount(CONSOLE_MAX_BLOCKS);
    serial_log_->setFont(console_font());
    serial_log_->setPlaceholderText(
        QStringLiteral("ok per MCU line — validated RECV and PRESS raw/software …"));
    layout->addWidget(serial_log_);
    return tab;
}

// Creates each shared action once, so the menu bar and the tray menu trigger the same slots. Where
// the desktop has no tray it returns early and tray_ stays null, which is why the code that uses
// tray_ elsewhere tests it first.
void MainWindow::build_actions_and_tray() {
    auto* settings = new QAction(QStringLiteral("&Settings…"), this);
    connect(settings, &QAction::triggered, this, &MainWindow::open_settings);
    auto* data = new QAction(QStringLiteral("&Data && reports…"), this);
    connect(data, &QAction::triggered, this, &MainWindow::show_data_reports_tab);
    auto* updates = new QAction(QStringLiteral("Check for &updates…"), this);
    connect(updates, &QAction::triggered, this, &MainWindow::check_for_updates_manual);
    auto* exit = new QAction(QStringLiteral("E&xit"), this);
    connect(exit, &QAction::triggered, this, &MainWindow::request_quit);
    for (QAction* action : {settings, data, updates, exit}) {
        menuBar()->addAction(action);
    }

    // Set before the early return below, so the window has its icon on a desktop without a tray as
    // well.
    setWindowIcon(window_icon());
    const bool tray_available =
        env_.tray_available ? env_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray_available) {
        return;
    }
    // The false means no alarm yet; show_status_in_tray() puts in the real value once the board
    // reports a change.
    tray_ = new QSystemTrayIcon(status_icon(controller_->state(), false), this);
    show_state_in_tray();
    connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::on_tray_activated);
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("&Show"), this, &MainWindow::show_from_tray);
    menu->addAction(settings);
    menu->addAction(data);
    menu->addAction(updates);
    menu->addSeparator();
    menu->addAction(QStringLiteral("E&xit"), this, &MainWindow::request_quit);
    tray_->setContextMenu(menu);
    tray_->show();
}

// Connects both signals before the first data-folder check, since an alarm raised by that check
// would otherwise reach no tray notification. Without a tray the banner remains the place where
// alarms show.
void MainWindow::watch_alarms() {
    connect(alarms_, &AlarmBoard::changed, this, &MainWindow::show_status_in_tray);
    connect(alarms_, &AlarmBoard::raised, this, [this](Alarm, const QString& text) {
        if (tray_ != nullptr) {
            tray_->showMessage(QStringLiteral("Orvidane alarm"), text, QSystemTrayIcon::Critical);
        }
    });
    // Said at once, not at the first cycle that fails to be recorded.
    alarms_->check_data_root(controller_->config());
}

void MainWindow::show_status_in_tray() {
    if (tray_ != nullptr) {
        tray_->setIcon(status_icon(controller_->state(), !alarms_->active().isEmpty()));
    }
}

void MainWindow::sync_window_title(const QString& text) {
    setWindowTitle(QStringLiteral("%1 — Orvidane v%2").arg(text, APP_VERSION));
}

// Copies the controller's present folders, ledgers, sealing right and profiles into the page.
// Repeated when the data tab opens and after the settings are accepted, because these values may
// have changed since the page was built.
void MainWindow::give_data_page_paths() {
    const AppConfig& cfg = controller_->config();
    data_page_->set_paths(cfg.cycles_dir(), cfg.graphs_dir());
    data_page_->set_ledgers(controller_->ledgers());
    data_page_->set_sealing_allowed(controller_->holds_data_root());
    data_page_->set_cycle_profiles(cfg.cycle_profiles);
}

// A blank message leaves the previous sentence standing instead of emptying the label.
void MainWindow::on_status_message(const QString& text) {
    const QString shown = text.trimmed();
    if (!shown.isEmpty()) {
        status_label_->setText(shown);
    }
}

void MainWindow::on_state_changed(MachineState state) {
    const QString text = machine_state_label(state);
    state_label_->setText(text);
    state_label_->setStyleSheet(detail::state_style_sheet(state));
    sync_window_title(text);
    // Must follow the setText() above: the tooltip is taken from the label, so an earlier call
    // would show the previous state.
    show_state_in_tray();
    show_status_in_tray();
    // The last cycle's check stays until the next cycle begins.
    if (state == MachineState::RUNNING) {
        check_label_->clear_check();
    }
    // A cycle that ended (or began) shows on the data page; only the new file is read.
    data_page_->refresh_table();
}

void MainWindow::on_cycle_link_lost(const QDateTime& no_data_since) {
    link_notice_->setText(QStringLiteral("Link lost during the cycle \u2014 no data since %1")
                              .arg(no_data_since.toString(QStringLiteral("HH:mm:ss"))));
    link_notice_->setVisible(true);
    show_state_in_tray();
}

// Serves the end of a link loss as well as the start and the end of a cycle, so it must also work
// when no notice is showing; clearing an empty label changes nothing.
void MainWindow::on_cycle_link_back() {
    link_notice_->clear();
    link_notice_->setVisible(false);
    show_state_in_tray();
}

void MainWindow::show_state_in_tray() {
    if (tray_ == nullptr) {
        return;
    }
    const QString state = state_label_->text();
    // The text decides, not isVisible(): a label on another tab or in a window hidden to the tray
    // counts as invisible even while the link is lost. This is why on_cycle_link_back() clears the
    // text besides hiding the label.
    const QString notice = link_notice_->text();
    tray_->setToolTip(notice.isEmpty() ? state : QStringLiteral("%1 \u2014 %2").arg(state, notice));
}

void MainWindow::on_cycle_summary_ready(const CycleSummary& summary) {
    cycle_summary_label_->setText(detail::format_cycle_summary(summary));
    data_page_->refresh_table();
}

void MainWindow::on_cycle_checked(const QString&, CheckOutcome outcome, const QStringList& reasons) {
    check_label_->show_check(outcome, reasons);
    // The check's row in the ledger fills the data page's Check column.
    data_page_->refresh_table();
}

void MainWindow::on_serial_console_line(const QString& line) {
    QString text = line;
    // A line ending in "\r\n" loses both characters. One left in would add an empty block to the
    // view and upset the count of dropped lines below.
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    // The view follows new lines only while it is at the end; a user reading further up keeps
    // the place and the selection (the text goes in through a cursor of its own).
    QScrollBar* bar = serial_log_->verticalScrollBar();
    // Position, end test and block count are taken before the insertion, which changes all three.
    const int value = bar->value();
    const bool follow = value >= bar->maximum();
    const int blocks = serial_log_->blockCount();
    QTextCursor end(serial_log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text + QLatin1Char('\n'));
    if (follow) {
        bar->setValue(bar->maximum());
        return;
    }
    // Lines dropped at the top past the block limit would move the text under the reader.
    const int dropped = blocks + 1 - serial_log_->blockCount();
    // With a full view of 12000 blocks, one new line gives 12000 + 1 - 12000 = 1 dropped, and a
    // reader at 500 moves to 499 with the text. Below the limit, say 300 blocks growing to 301,
    // the result is 0 and the bar stays. QScrollBar clamps a negative position to its minimum.
    if (dropped > 0) {
        bar->setValue(value - dropped);
    }
}

void MainWindow::on_main_tab_changed(int index) {
    if (index == DATA_TAB_INDEX) {
        give_data_page_paths();
    }
}

void MainWindow::show_data_reports_tab() { tabs_->setCurrentWidget(data_page_); }

void MainWindow::check_for_updates_manual() { updater_->check(true); }

QDialog* MainWindow::make_settings_dialog(const AppConfig& settings) {
    return new SettingsDialog(settings, main_script_, this);
}

void MainWindow::open_settings() {
    // A QPointer turns null when the dialog is deleted, which WA_DeleteOnClose does on closing. A
    // second request thus raises the open dialog, and one after closing builds a new dialog.
    if (settings_dialog_) {
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
        return;
    }
    // Opened without a nested event loop: a quit from the tray while it is up ends the dialog with
    // the window instead of returning into code whose window is gone.
    settings_dialog_ = make_settings_dialog(load_config());
    settings_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(settings_dialog_, &QDialog::accepted, this, &MainWindow::on_settings_accepted);
    settings_dialog_->open();
}

// Takes nothing from the dialog itself: the settings are read back through load_config(), so they
// must be saved before the dialog emits accepted. apply_config() goes first because the steps
// after it read controller_->config().
void MainWindow::on_settings_accepted() {
    controller_->apply_config(load_config());
    give_data_page_paths();
    const AppConfig& cfg = controller_->config();
    archive_link_->apply(cfg);
    updater_->configure(cfg.check_for_updates, cfg.skipped_update_version);
    alarms_->check_data_root(cfg);
}

// Loads the stored settings and changes one field, so saving does not overwrite the others with
// older values held in memory.
void MainWindow::on_update_skipped(const QString& version) {
    AppConfig cfg = load_config();
    cfg.skipped_update_version = version;
    save_config(cfg);
    updater_->configure(cfg.check_for_updates, cfg.skipped_update_version);
}

// showNormal() is needed because changeEvent() hides the window while it is minimized; a plain
// show() would bring it back still minimized.
void MainWindow::show_from_tray() {
    showNormal();
    raise();
    activateWindow();
}

// Other reasons are ignored, among them Context, where the tray's own menu opens and the window
// should stay as it is.
void MainWindow::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        show_from_tray();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Without a tray icon a hidden window could not be brought back, so it stays an ordinary
    // minimized window.
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || tray_ == nullptr ||
        !controller_->config().minimize_to_tray) {
        return;
    }
    // Hidden once the minimize is done; a click on the tray icon brings the window back.
    QTimer::singleShot(0, this, [this] {
        // Asked again because the user may have restored the window before the timer fired.
        if (isMinimized()) {
            hide();
        }
    });
}

void MainWindow::request_quit() {
    if (!controller_->cycle_open()) {
        quit_application();
        return;
    }
    // One question at a time: a further exit request brings the open one forward. The pointer
    // turns null by itself once the box is deleted.
    if (quit_question_) {
        quit_question_->raise();
        quit_question_->activateWindow();
        return;
    }
    // Returns without waiting for the answer; the callback ends the application if the user
    // agrees.
    quit_question_ = open_quit_question(this, [this] { quit_application(); });
}

// shutdown() goes first because it sets the flag that makes closeEvent() accept. Should quit()
// close the windows before it ends the loop, an ignored close event would hold it up.
void MainWindow::quit_application() {
    shutdown();
    QApplication::quit();
}

void MainWindow::on_application_quit() { shutdown(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (shutdown_started_) {
        event->accept();
        return;
    }
    // Refused for now, as the window must stay while the question is open. After consent,
    // quit_application() ends the program by way of the flag tested above.
    event->ignore();
    // A log-off or shutdown closes the windows itself and never waits on a question.
    if (qApp->isSavingSession()) {
        quit_application();
        return;
    }
    request_quit();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Matches Alt alone; with a further modifier held the key goes on to QMainWindow.
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
        event->ignore();
        request_quit();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Can be reached from quit_application(), aboutToQuit and the destructor, often more than once in
// one exit. The first call does the work and the later ones return at the flag.
void MainWindow::shutdown() {
    if (shutdown_started_) {
        return;
    }
    // Set before any work, so a call that arrives while the steps below are running returns at
    // once.
    shutdown_started_ = true;
    disconnect(controller_, &AppController::serial_console_line, this, &MainWindow::on_serial_console_line);
    // The pump wakes at once when stopped; it is never terminated.
    live_pump_->stop_pump();
    // Blocks until the thread has ended or the time is up. A timeout is logged and the remaining
    // steps still run, so a slow pump cannot keep the controller from being shut down.
    if (!live_pump_->wait(PUMP_STOP_WAIT_MS)) {
        qCWarning(lc) << "The live-plot pump did not end in time";
    }
    archive_link_->stop();
    controller_->shutdown();
    // Removes the icon right away instead of leaving it clickable until the window is destroyed.
    if (tray_ != nullptr) {
        tray_->hide();
    }
}

}  // namespace orvidane
