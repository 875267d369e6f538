#pragma once

#include "monitor/controller.h"
#include "records/cycle_summary.h"
#include "ui/update_dialog.h"
#include "update/updater.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QEvent;
class QDialog;
class QKeyEvent;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QTabWidget;

namespace orvidane {

class AlarmBanner;
class AlarmBoard;
class ArchiveLink;
class ArchiveLinkLabel;
class CycleGlance;
class CycleCheckLabel;
class CycleDataPage;
class LivePlotWidget;
class LiveTelemetryPumpThread;

// What the window takes from the entry point besides the monitor. The defaults are the program's
// own; tests hand in a tray of their choosing.
struct MainWindowEnvironment {
    // Whether the desktop offers a system tray; QSystemTrayIcon::isSystemTrayAvailable when empty.
    std::function<bool()> tray_available;
    UpdaterOptions updater;
};

// The application's only main window: the machine state, the latest status sentence, the last
// cycle's summary, the serial console and the saved records, with the menu-bar actions and the tray
// icon. Every way of ending the application runs its one shutdown.
class MainWindow : public QMainWindow, public UpdateSkipListener {
    Q_OBJECT

public:
    // The controller and the archive link are the monitor that the program's composition root built;
    // they outlive the window.
    MainWindow(const QString& main_script, AppController& controller, ArchiveLink& archive_link,
               MainWindowEnvironment env = MainWindowEnvironment());
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The "Settings…" action: the dialog on freshly loaded settings; applied when it is accepted.
    void open_settings();
    void on_update_skipped(const QString& version) override;
    void show_from_tray();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build_widgets();
    QWidget* build_monitor_tab();
    QWidget* build_console_tab();
    void build_actions_and_tray();
    // The alarms: the banner, the tray's colour and its notifications.
    void watch_alarms();
    void show_status_in_tray();
    // The one place the settings dialog is made.
    QDialog* make_settings_dialog(const AppConfig& settings);

    void sync_window_title(const QString& text);
    void give_data_page_paths();

    void on_status_message(const QString& text);
    void on_state_changed(MachineState state);
    void on_cycle_link_lost(const QDateTime& no_data_since);
    void on_cycle_link_back();
    // The state as the tray's tooltip says it, with the lost link when there is one.
    void show_state_in_tray();
    void on_cycle_summary_ready(const orvidane::CycleSummary& summary);
    void on_cycle_checked(const QString& csv_path, orvidane::CheckOutcome outcome,
                          const QStringList& reasons);
    void on_serial_console_line(const QString& line);
    void on_main_tab_changed(int index);
    void on_settings_accepted();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void show_data_reports_tab();
    void check_for_updates_manual();
    // Exit, the window's close and Alt+F4: asked first while a cycle is recorded, else at once.
    void request_quit();
    void quit_application();
    void on_application_quit();
    void shutdown();

    QString main_script_;
    MainWindowEnvironment env_;
    bool shutdown_started_ = false;
    AppController* controller_;
    AlarmBoard* alarms_ = nullptr;
    AlarmBanner* alarm_banner_ = nullptr;
    QLabel* state_label_ = nullptr;
    // Under the state while the running cycle's link is lost: since when no data came.
    QLabel* link_notice_ = nullptr;
    CycleGlance* glance_ = nullptr;
    QLabel* company_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    ArchiveLink* archive_link_;
    ArchiveLinkLabel* archive_label_ = nullptr;
    LivePlotWidget* live_plot_ = nullptr;
    std::unique_ptr<LiveTelemetryPumpThread> live_pump_;
    QLabel* cycle_summary_label_ = nullptr;
    CycleCheckLabel* check_label_ = nullptr;
    CycleDataPage* data_page_ = nullptr;
    QPlainTextEdit* serial_log_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    UpdateController* updater_ = nullptr;
    QPointer<QDialog> settings_dialog_;
    QPointer<QMessageBox> quit_question_;
};

// The text of the header label.
inline const QString COMPANY_NAME = QStringLiteral("Quenvale");

// Internal to the module; here so that its tests can reach them.
namespace detail {

// The nine lines of the summary panel; placeholders for keys the summary lacks, and for all of them
// before the first summary.
QString format_cycle_summary(const std::optional<CycleSummary>& summary);

// The state label's style sheet for a state.
QString state_style_sheet(MachineState state);

}  // namespace detail

}  // namespace orvidane
