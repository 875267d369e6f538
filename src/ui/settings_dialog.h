#pragma once

#include "serial/serial_ports.h"
#include "settings/config.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace orvidane {

class CycleProfilesEditor;

// The user-editable settings. Save applies the autostart choice at once and writes the settings
// file; applying them to the running controller is the caller's business.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // main_script: the executable that the autostart entry starts. list_ports: the system's ports,
    // replaceable for tests.
    SettingsDialog(const AppConfig& cfg, const QString& main_script, QWidget* parent = nullptr,
                   std::function<QList<ComPortInfo>()> list_ports = list_com_ports);

    // The record built from the fields; saves nothing.
    AppConfig to_config() const;

    // Save. A settings file that cannot be written, or an archive address that holds a password or
    // cannot be read, is reported and the dialog stays open.
    void accept() override;

    QComboBox* port;
    QSpinBox* baud;
    QLineEdit* ping_msg;
    QLineEdit* connected_poll;
    QDoubleSpinBox* connect_delay;
    QCheckBox* relaxed_handshake;
    QSpinBox* silence;
    QLineEdit* acks;
    QComboBox* line_ending;
    QLineEdit* data_root;
    QCheckBox* autostart;
    QCheckBox* tray;
    QCheckBox* check_updates;
    QLineEdit* sterilizer_id;
    QLineEdit* archive_url;
    CycleProfilesEditor* profiles;

private:
    void populate_com_ports(const QString& selected);
    QString selected_com_port() const;
    void browse_data_root();

    QString main_script_;
    QString skipped_update_version_;
    // The remembered adapter belongs to the port it answered on: another port starts without one.
    QString usb_id_port_;
    QString com_port_usb_id_;
    CycleProfiles cycle_profiles_;  // as loaded, kept while the table cannot be read
    std::function<QList<ComPortInfo>()> list_ports_;
};

}  // namespace orvidane
