#include "ui/main_window.h"

#include "archive/archive_link.h"
#include "settings/config.h"
#include "settings/version.h"
#include "settings/windows_startup.h"
#include "ui/archive_link_label.h"
#include "ui/check_label.h"
#include "ui/cycle_data_page.h"
#include "ui/live_plot_widget.h"
#include "ui/live_plot_worker.h"
#include "ui/settings_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "main_window")

constexpr int DATA_TAB_INDEX = 2;
constexpr int CONSOLE_MAX_BLOCKS = 12000;
constexpr unsigned long PUMP_STOP_WAIT_MS = 8000;

// What a summary key shows before it has a value.
QString placeholder(const char* key) {
    const QLatin1String k(key);
    if (k == QLatin1String("cycle_name")) {
        return QStringLiteral("<Cycle Name>");
    }
    if (k == QLatin1String("heating_phase") || k == QLatin1String("leakage_test")) {
        return QStringLiteral("Pass or Failed");
    }
    return QStringLiteral("...");
}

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

QIcon tray_icon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkGreen);
    return QIcon(pixmap);
}

}  // namespace

namespace detail {

QString format_cycle_summary(const std::optional<CycleSummary>& summary) {
    return format_summary_lines(summary, placeholder).join(QLatin1Char('\n'));
}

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
    // Connected after the recovery of interrupted cycles: its messages reach only the log.
    connect(controller_, &AppController::message, this, &MainWindow::on_status_message, Qt::QueuedConnection);

    try {
        apply_autostart(controller_->config().start_with_windows,
                        QFileInfo(main_script_).canonicalFilePath());
    } catch (const AutostartError& error) {
        qCWarning(lc).noquote() << QStringLiteral("Autostart registry sync failed: %1").arg(error.what());
    }
    sync_window_title(controller_->state_label());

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
    connect(live_pump_.get(), &LiveTelemetryPumpThread::curves_ready, live_plot_, &LivePlotWidget::set_curves,
            Qt::QueuedConnection);
    live_pump_->start();
    connect(controller_, &AppController::state_changed, this, &MainWindow::on_state_changed);
    connect(controller_, &AppController::cycle_summary_ready, this, &MainWindow::on_cycle_summary_ready,
            Qt::QueuedConnection);
    connect(controller_, &AppController::cycle_checked, this, &MainWindow::on_cycle_checked,
            Qt::QueuedConnection);
    connect(archive_link_, &ArchiveLink::active_changed, archive_label_, &QWidget::setVisible);
    connect(archive_link_, &ArchiveLink::state_changed, archive_label_, &ArchiveLinkLabel::show_state);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::on_application_quit);

    build_actions_and_tray();
    updater_ = new UpdateController(this, this, env_.updater);
    updater_->configure(controller_->config().check_for_updates,
                        controller_->config().skipped_update_version);
    updater_->schedule_startup_check();
}

MainWindow::~MainWindow() { shutdown(); }

void MainWindow::build_widgets() {
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->addTab(build_monitor_tab(), QStringLiteral("Monitor"));
    tabs_->addTab(build_console_tab(), QStringLiteral("Serial console"));
    data_page_ = new CycleDataPage(this);
    give_data_page_paths();
    // "&&" draws one ampersand; a lone "&" would hide itself and make the blank a mnemonic.
    tabs_->addTab(data_page_, QStringLiteral("Data && reports"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(tabs_);
    setCentralWidget(central);
}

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
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(company_label_, 0, Qt::AlignLeft);
    header->addStretch(1);
    // Beside the name, where it costs the plot no height; shown only while the settings name a
    // department archive.
    archive_label_ = new ArchiveLinkLabel(upper);
    archive_label_->setVisible(false);
    header->addWidget(archive_label_, 2);
    upper_layout->addLayout(header);
    upper_layout->addStretch(1);

    state_label_ = new QLabel(controller_->state_label(), upper);
    state_label_->setObjectName(QStringLiteral("state_label"));
    state_label_->setAlignment(Qt::AlignCenter);
    state_label_->setFont(sized_font(state_label_->font(), 28, true));
    state_label_->setStyleSheet(detail::state_style_sheet(controller_->state()));
    upper_layout->addWidget(state_label_);

    status_label_ = new QLabel(QStringLiteral("Opening serial port…"), upper);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setAlignment(Qt::AlignCenter);
    status_label_->setWordWrap(true);
    status_label_->setFont(sized_font(status_label_->font(), 11));
    status_label_->setStyleSheet(QStringLiteral("color: #475569; padding: 4px 12px 10px 12px;"));
    upper_layout->addWidget(status_label_);
    upper_layout->addStretch(1);

    auto* lower = new QWidget();
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    lower_layout->setSpacing(8);
    live_plot_ = new LivePlotWidget(lower);
    live_plot_->setObjectName(QStringLiteral("live_plot"));
    lower_layout->addWidget(live_plot_, 1);
    cycle_summary_label_ = new QLabel(detail::format_cycle_summary(std::nullopt), lower);
    cycle_summary_label_->setObjectName(QStringLiteral("cycle_summary_label"));
    cycle_summary_label_->setWordWrap(true);
    cycle_summary_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cycle_summary_label_->setFont(console_font());
    cycle_summary_label_->setStyleSheet(QStringLiteral(
        "background-color: #f8f9fa; border: 1px solid #dcdcdc; border-radius: 8px; padding: 10px;"));
    lower_layout->addWidget(cycle_summary_label_, 0);
    check_label_ = new CycleCheckLabel(lower);
    lower_layout->addWidget(check_label_, 0);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(upper);
    splitter->addWidget(lower);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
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

void MainWindow::build_actions_and_tray() {
    auto* settings = new QAction(QStringLiteral("Settings…"), this);
    connect(settings, &QAction::triggered, this, &MainWindow::open_settings);
    auto* data = new QAction(QStringLiteral("Data && reports…"), this);
    connect(data, &QAction::triggered, this, &MainWindow::show_data_reports_tab);
    auto* updates = new QAction(QStringLiteral("Check for updates…"), this);
    connect(updates, &QAction::triggered, this, &MainWindow::check_for_updates_manual);
    auto* exit = new QAction(QStringLiteral("Exit"), this);
    connect(exit, &QAction::triggered, this, &MainWindow::quit_application);
    for (QAction* action : {settings, data, updates, exit}) {
        menuBar()->addAction(action);
    }

    const QIcon icon = tray_icon();
    setWindowIcon(icon);
    const bool tray_available =
        env_.tray_available ? env_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray_available) {
        return;
    }
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setToolTip(controller_->state_label());
    connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::on_tray_activated);
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Show"), this, &MainWindow::show_from_tray);
    menu->addAction(settings);
    menu->addAction(data);
    menu->addAction(updates);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Exit"), this, &MainWindow::quit_application);
    tray_->setContextMenu(menu);
    tray_->show();
}

void MainWindow::sync_window_title(const QString& text) {
    setWindowTitle(QStringLiteral("%1 — Orvidane v%2").arg(text, APP_VERSION));
}

void MainWindow::give_data_page_paths() {
    const AppConfig& cfg = controller_->config();
    data_page_->set_paths(cfg.cycles_dir(), cfg.graphs_dir());
    data_page_->set_sealing_allowed(controller_->holds_data_root());
    data_page_->set_cycle_profiles(cfg.cycle_profiles);
}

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
    if (tray_ != nullptr) {
        tray_->setToolTip(text);
    }
    // The last cycle's check stays until the next cycle begins.
    if (state == MachineState::RUNNING) {
        check_label_->clear_check();
    }
    // A cycle that ended (or began) shows on the data page; only the new file is read.
    data_page_->refresh_table();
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
    QTextCursor cursor = serial_log_->textCursor();
    cursor.movePosition(QTextCursor::End);
    serial_log_->setTextCursor(cursor);
    QString text = line;
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    serial_log_->insertPlainText(text + QLatin1Char('\n'));
    serial_log_->ensureCursorVisible();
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

void MainWindow::on_settings_accepted() {
    controller_->apply_config(load_config());
    give_data_page_paths();
    const AppConfig& cfg = controller_->config();
    archive_link_->apply(cfg);
    updater_->configure(cfg.check_for_updates, cfg.skipped_update_version);
}

void MainWindow::on_update_skipped(const QString& version) {
    AppConfig cfg = load_config();
    cfg.skipped_update_version = version;
    save_config(cfg);
    updater_->configure(cfg.check_for_updates, cfg.skipped_update_version);
}

void MainWindow::show_from_tray() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        show_from_tray();
    }
}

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
    event->ignore();
    quit_application();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
        event->ignore();
        quit_application();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::shutdown() {
    if (shutdown_started_) {
        return;
    }
    shutdown_started_ = true;
    disconnect(controller_, &AppController::serial_console_line, this, &MainWindow::on_serial_console_line);
    // The pump wakes at once when stopped; it is never terminated.
    live_pump_->stop_pump();
    if (!live_pump_->wait(PUMP_STOP_WAIT_MS)) {
        qCWarning(lc) << "The live-plot pump did not end in time";
    }
    archive_link_->stop();
    controller_->shutdown();
    if (tray_ != nullptr) {
        tray_->hide();
    }
}

}  // namespace orvidane
