/*
 * Shows the stored settings in editable fields and turns them back into a config record on Save.
 * The constructor fills the fields from the given record and keeps aside the values that have no
 * field, since to_config() starts from a fresh record and must put them back. accept() runs in a
 * fixed order: it checks the cycle profiles, builds the record, checks the archive address,
 * registers the autostart and writes the file, and closes only after the write succeeded. The port
 * box has its own pair of methods, one filling it from the system's ports and one reading a device
 * name out of it.
 */
#include "ui/settings_dialog.h"

#include "archive/archive_connection.h"
#include "base/durable_file.h"
#include "base/whitespace.h"
#include "serial/serial_port_io.h"
#include "settings/windows_startup.h"
#include "ui/cycle_profiles_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "settings_dialog")

const QChar EM_DASH(0x2014);
const QString DEFAULT_POLL = QStringLiteral("ok");
const QString DEFAULT_ACK = QStringLiteral("PONG");
// The entries are also the values written to the settings, and the first one is the fallback for a
// stored value that is not in the list.
const QStringList LINE_ENDINGS = {QStringLiteral("lf"), QStringLiteral("crlf"), QStringLiteral("cr"),
                                  QStringLiteral("none")};

const char HELP_TEXT[] =
    "Handshake: the poll text is sent before every line the program expects (with the line ending "
    "\"none\" it goes out bare, e.g. ok). The program then waits for the next line framed by # signs "
    "and sends the poll again about every 2 seconds while the line stays idle, the MCU's telemetry "
    "interval. Telemetry rows start the logging and the live plot. The MCU sends the cycle-start line, "
    "sensor rows, and the error, abort, complete and end lines.";

// The device of a port label "{device} — {description}", or of a bare device name.
QString device_part(const QString& text) { return trim_whitespace(text.section(EM_DASH, 0, 0)); }

// Used for both poll fields, so neither is saved blank: "  " becomes "ok" and " hello " becomes
// "hello".
QString or_default_poll(const QString& text) {
    const QString trimmed = trim_whitespace(text);
    return trimmed.isEmpty() ? DEFAULT_POLL : trimmed;
}

// Absolute, links resolved; a path that does not exist (yet) is made absolute only.
QString resolved_path(const QString& path) {
    // canonicalFilePath() returns an empty string for a path that does not exist, which is what
    // selects the fallback.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

// The fields are children of the dialog and are deleted with it. The private copies hold what
// to_config() cannot read from a field: the skipped version, the adapter with the port it belongs
// to, and the profiles as loaded.
SettingsDialog::SettingsDialog(const AppConfig& cfg, const QString& main_script, QWidget* parent,
                               std::function<QList<ComPortInfo>()> list_ports)
    : QDialog(parent),
      port(new QComboBox(this)),
      baud(new QSpinBox(this)),
      ping_msg(new QLineEdit(cfg.ping_message, this)),
      connected_poll(new QLineEdit(cfg.connected_poll_message, this)),
      connect_delay(new QDoubleSpinBox(this)),
      relaxed_handshake(new QCheckBox(
          QStringLiteral("Connect on first non-empty line (Arduino-friendly; matches simple serial tests)"),
          this)),
      silence(new QSpinBox(this)),
      acks(new QLineEdit(cfg.ack_substrings.join(QLatin1Char(',')), this)),
      line_ending(new QComboBox(this)),
      data_root(new QLineEdit(cfg.data_root, this)),
      autostart(new QCheckBox(QStringLiteral("Start application when Windows logs in"), this)),
      tray(new QCheckBox(QStringLiteral("Minimize to notification area"), this)),
      check_updates(new QCheckBox(QStringLiteral("Automatically check for updates on startup"), this)),
      sterilizer_id(new QLineEdit(cfg.sterilizer_id, this)),
      archive_url(new QLineEdit(cfg.archive_url, this)),
      profiles(new CycleProfilesEditor(cfg.cycle_profiles, this)),
      main_script_(main_script),
      skipped_update_version_(cfg.skipped_update_version),
      usb_id_port_(cfg.com_port),
      com_port_usb_id_(cfg.com_port_usb_id),
      cycle_profiles_(cfg.cycle_profiles),
      list_ports_(std::move(list_ports)) {
    setWindowTitle(QStringLiteral("Settings"));

    // Comes before the box is filled, because setEditText() has no effect on a box that is not
    // editable and a stored port missing from the list would not be shown.
    port->setEditable(true);
    populate_com_ports(cfg.com_port);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    // Passes on the text in the field, so a refresh keeps the port the user picked or typed.
    connect(refresh, &QPushButton::clicked, this, [this] { populate_com_ports(port->currentText()); });

    // The range is set before the value. A spin box pulls a value outside its range to the nearest
    // limit, so a stored 300 shows as 1200 and is saved that way.
    baud->setRange(1200, 921600);
    baud->setValue(cfg.baud_rate);
    connect_delay->setRange(CONNECT_DELAY_MIN_SEC, CONNECT_DELAY_MAX_SEC);
    // One decimal is all the field keeps: a stored 2.34 within the range becomes 2.3, and Save
    // writes that back.
    connect_delay->setDecimals(1);
    connect_delay->setSingleStep(1.0);
    connect_delay->setToolTip(
        QStringLiteral("0 = open COM immediately (PuTTY-style). Use 5\u201315 only if USB is slow at boot."));
    connect_delay->setValue(cfg.serial_connect_delay_sec);
    relaxed_handshake->setChecked(cfg.relaxed_handshake);
    // The field holds whole seconds, so a stored 90.7 within the limits shows as 90 and is written
    // back as 90.
    silence->setRange(int(SILENCE_TIMEOUT_MIN_SEC), int(SILENCE_TIMEOUT_MAX_SEC));
    // Held within the limits before the cut to whole seconds, so no stored value overflows an int.
    silence->setValue(int(std::trunc(
        std::clamp(cfg.silence_timeout_sec, double(silence->minimum()), double(silence->maximum())))));
    line_ending->addItems(LINE_ENDINGS);
    // indexOf() gives -1 for an unknown value, and max() turns that into entry 0, "lf". The lookup
    // ignores case through toLower(): "CRLF" finds entry 1.
    line_ending->setCurrentIndex(std::max(0, LINE_ENDINGS.indexOf(cfg.serial_line_ending.toLower())));
    autostart->setChecked(cfg.start_with_windows);
    tray->setChecked(cfg.minimize_to_tray);
    check_updates->setChecked(cfg.check_for_updates);
    // Empty stands for the host name and the port; the field shows what that is now.
    AppConfig unnamed = cfg;
    unnamed.sterilizer_id.clear();
    sterilizer_id->setPlaceholderText(unnamed.archive_sterilizer_id());
    archive_url->setPlaceholderText(QStringLiteral("none (postgresql://user@host/database)"));
    archive_url->setToolTip(
        QStringLiteral("The department archive's PostgreSQL address. The password belongs in the PostgreSQL "
                       "password file (~/.pgpass) or a client certificate, never here."));
    auto* help = new QLabel(QString::fromUtf8(HELP_TEXT), this);
    help->setWordWrap(true);

    // A button box of its own, apart from Save and Cancel. The action role neither accepts nor
    // rejects, so browsing leaves the dialog open.
    auto* browse_box = new QDialogButtonBox(this);
    QPushButton* browse =
        browse_box->addButton(QStringLiteral("Browse data folder\u2026"), QDialogButtonBox::ActionRole);
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::browse_data_root);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* port_row = new QWidget(this);
    auto* port_layout = new QHBoxLayout(port_row);
    port_layout->setContentsMargins(0, 0, 0, 0);
    port_layout->addWidget(port, 1);
    port_layout->addWidget(refresh);

    auto* form = new QFormLayout();
    form->addRow(QStringLiteral("COM port"), port_row);
    form->addRow(QStringLiteral("Baud rate"), baud);
    form->addRow(QStringLiteral("Handshake ping (NOT CONNECTED)"), ping_msg);
    form->addRow(QStringLiteral("Poll after connect (CONNECTED)"), connected_poll);
    form->addRow(QStringLiteral("Delay before open (s, 0=PuTTY)"), connect_delay);
    form->addRow(QStringLiteral("Silence timeout (s)"), silence);
    form->addRow(QStringLiteral("ACK substrings (comma)"), acks);
    form->addRow(QStringLiteral("Serial line ending"), line_ending);
    form->addRow(QStringLiteral("Data root folder"), data_root);
    form->addRow(QStringLiteral("Sterilizer name in the archive"), sterilizer_id);
    form->addRow(QStringLiteral("Department archive"), archive_url);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(browse_box);
    layout->addWidget(relaxed_handshake);
    layout->addWidget(autostart);
    layout->addWidget(tray);
    layout->addWidget(check_updates);
    layout->addWidget(
        new QLabel(QStringLiteral("Cycle profiles: the limits each cycle must meet to pass its check "
                                  "(a blank limit is not checked; a cycle without a profile never "
                                  "passes)"),
                   this));
    layout->addWidget(profiles);
    layout->addWidget(help);
    layout->addWidget(buttons);
}

// Reads the fields as they are and reports no problems; blank entries are replaced by defaults
// where one exists. The checks that can stop a save are in accept().
AppConfig SettingsDialog::to_config() const {
    // A new record: the settings the dialog does not show take their defaults.
    AppConfig cfg;
    cfg.com_port = selected_com_port();
    cfg.baud_rate = baud->value();
    cfg.ping_message = or_default_poll(ping_msg->text());
    cfg.connected_poll_message = or_default_poll(connected_poll->text());
    cfg.serial_connect_delay_sec = connect_delay->value();
    cfg.relaxed_handshake = relaxed_handshake->isChecked();
    cfg.silence_timeout_sec = double(silence->value());
    // Blank pieces are dropped, so " OK,, READY " gives "OK" and "READY". A field with nothing but
    // commas or spaces gives the default "PONG" instead of an empty list.
    QStringList ack_list;
    const QStringList pieces = acks->text().split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        const QString trimmed = trim_whitespace(piece);
        if (!trimmed.isEmpty()) {
            ack_list << trimmed;
        }
    }
    cfg.ack_substrings = ack_list.isEmpty() ? QStringList{DEFAULT_ACK} : ack_list;
    cfg.serial_line_ending = line_ending->currentText();
    const QString root = trim_whitespace(data_root->text());
    cfg.data_root = root.isEmpty() ? default_data_root() : root;
    cfg.start_with_windows = autostart->isChecked();
    cfg.minimize_to_tray = tray->isChecked();
    cfg.check_for_updates = check_updates->isChecked();
    // Has no field in the dialog; without this line, each Save would forget which version the user
    // skipped.
    cfg.skipped_update_version = skipped_update_version_;
    cfg.sterilizer_id = trim_whitespace(sterilizer_id->text());
    cfg.archive_url = trim_whitespace(archive_url->text());
    // The adapter id is carried over only while the port is the one it was stored with. Opened on
    // COM3 and saved on COM3, it stays; saved on COM5, the new record goes without it.
    if (cfg.com_port == usb_id_port_) {
        cfg.com_port_usb_id = com_port_usb_id_;
    }
    // profiles() gives either the table's content or a text saying what is wrong with it. accept()
    // has turned the second case away before it gets here, so the fallback to the loaded profiles
    // serves callers that use to_config() on its own.
    const std::variant<CycleProfiles, QString> edited = profiles->profiles();
    const auto* sound = std::get_if<CycleProfiles>(&edited);
    cfg.cycle_profiles = sound ? *sound : cycle_profiles_;
    return cfg;
}

// Every check that can refuse the input comes before the first lasting change, so a refused Save
// has touched neither the autostart entry nor the settings file.
void SettingsDialog::accept() {
    // Must be asked before to_config(), which would quietly put the loaded profiles in place of a
    // table it cannot read, and the user's edits would be lost without a word.
    const std::variant<CycleProfiles, QString> edited = profiles->profiles();
    if (const auto* problem = std::get_if<QString>(&edited)) {
        // Never saved half: a limit meant but not taken would let a cycle pass unchecked.
        QMessageBox::warning(this, QStringLiteral("Cycle profiles"), *problem);
        return;
    }
    const AppConfig cfg = to_config();
    // Collects both kinds of fault, a password in the address and an address that raises
    // ArchiveError, so that one message and one return serve them. An empty address means no
    // archive and is not examined.
    QString address_fault;
    try {
        if (!cfg.archive_url.isEmpty() && archive_url_has_password(cfg.archive_url)) {
            address_fault = QStringLiteral(
                "The archive address holds a password. Keep it in the PostgreSQL password file (~/.pgpass) "
                "or use a client certificate, and remove it from the address.");
        }
    } catch (const ArchiveError& error) {
        address_fault = QString::fromUtf8(error.what());
    }
    if (!address_fault.isEmpty()) {
        // Nothing is saved: the address stays in the dialog to be put right.
        QMessageBox::warning(this, QStringLiteral("Department archive"), address_fault);
        return;
    }
    // A failure here is reported but does not stop the save, so the other settings are still
    // written. The path is made absolute because a relative one would depend on the working
    // directory at login.
    try {
        apply_autostart(cfg.start_with_windows, resolved_path(main_script_));
    } catch (const AutostartError& error) {
        qCWarning(lc) << "Autostart registration failed:" << error.what();
        QMessageBox::warning(this, QStringLiteral("Autostart"), QString::fromStdString(error.what()));
    }
    try {
        save_config(cfg);
    } catch (const FileSystemError& error) {
        // The user's input stays in the dialog, so they can fix the cause and save again.
        qCWarning(lc) << "Settings not saved:" << error.what();
        QMessageBox::warning(
            this, QStringLiteral("Settings"),
            QStringLiteral("The settings could not be saved to %1.\n\n%2")
                .arg(QDir::toNativeSeparators(config_path()), QString::fromStdString(error.what())));
        return;
    }
    // Reached only after the file is written, so an accepted dialog tells the caller that the
    // settings are saved.
    QDialog::accept();
}

// `selected` may be a bare device or a whole label, since a refresh passes on what the field
// shows; it is cut down to the device so that it can be compared with the entries' data.
void SettingsDialog::populate_com_ports(const QString& selected) {
    const QString device = device_part(selected);
    port->clear();
    const QList<ComPortInfo> ports = list_ports_();
    if (ports.isEmpty()) {
        // With no ports found, the box still offers one entry. It carries no data, so
        // selected_com_port() takes the device from its text.
        port->addItem(device.isEmpty() ? default_serial_port_name() : device);
        return;
    }
    for (const ComPortInfo& info : ports) {
        port->addItem(format_port_label(info), info.device);
    }
    // With nothing to look for, the box stays on the first port it was given.
    if (device.isEmpty()) {
        return;
    }
    const int index = port->findData(device);
    if (index >= 0) {
        port->setCurrentIndex(index);
    } else {
        // A port that is not plugged in stays visible as typed text. The current entry is still a
        // listed port, which is why selected_com_port() compares the text before it uses the
        // entry's data.
        port->setEditText(device);
    }
}

QString SettingsDialog::selected_com_port() const {
    // The entry's device counts only while the field shows that entry: a name shown or typed in the
    // field (a stored port that is not listed) is what the user sees, so it is what gets saved.
    const QString text = port->currentText();
    // With the entry for COM3 current and "COM7" typed over it, the index still points at COM3;
    // the texts differ, so COM7 is returned.
    const int index = port->currentIndex();
    if (index >= 0 && text == port->itemText(index)) {
        const QVariant data = port->itemData(index);
        QString device = trim_whitespace(data.toString());
        // Entries added without a device, such as the single one used when no port is found, have
        // no string here and fall through to the text below.
        if (data.type() == QVariant::String && !device.isEmpty()) {
            return device;
        }
    }
    const QString device = device_part(text);
    return device.isEmpty() ? default_serial_port_name() : device;
}

void SettingsDialog::browse_data_root() {
    // Starts in the folder now in the field. A cancelled choice returns an empty string and leaves
    // the field alone; a chosen folder takes effect only with Save.
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Data root"), data_root->text());
    if (!chosen.isEmpty()) {
        data_root->setText(chosen);
    }
}

}  // namespace orvidane
