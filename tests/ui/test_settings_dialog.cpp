#include "serial/serial_port_io.h"
#include "settings/config.h"
#include "settings/windows_startup.h"
#include "support/cycle_file_maker.h"
#include "support/temp_env.h"
#include "ui/cycle_profiles_editor.h"
#include "ui/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace orvidane {
namespace {

using Ports = QList<ComPortInfo>;

const Ports TWO_PORTS = {{"/dev/ttyUSB0", "USB-SERIAL CH340", std::nullopt},
                         {"/dev/ttyACM0", "Arduino Uno", std::nullopt}};

std::function<Ports()> ports(const Ports& list) {
    return [list] { return list; };
}

// Closes every message box that opens while it lives, noting title and text.
class BoxWatcher : public QObject {
public:
    struct Box {
        QString title;
        QString text;
    };
    BoxWatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible()) {
                    boxes << Box{box->windowTitle(), box->text()};
                    box->done(QMessageBox::Ok);
                }
            }
        });
        timer_.start(10);
    }
    QList<Box> boxes;

private:
    QTimer timer_;
};

QJsonObject saved_file() { return QJsonDocument::fromJson(test::read_file(config_path())).object(); }

QString autostart_entry(const test::TempEnv& env) {
    return env.path("xdg-config/autostart/orvidane.desktop");
}

QPushButton* button(QWidget& dialog, const QString& text) {
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

TEST(SettingsDialog, ShowsItsFieldsInOrderWithTheirTexts) {
    test::TempEnv env;
    SettingsDialog dialog(AppConfig(), "/opt/orvidane/orvidane", nullptr, ports({}));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings"));

    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row) {
        labels << qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text();
    }
    EXPECT_EQ(labels,
              QStringList({"COM port", "Baud rate", "Handshake ping (NOT CONNECTED)",
                           "Poll after connect (CONNECTED)", "Delay before open (s, 0=PuTTY)",
                           "Silence timeout (s)", "ACK substrings (comma)", "Serial line ending",
                           "Data root folder", "Sterilizer name in the archive", "Department archive"}));
    EXPECT_EQ(form->itemAt(1, QFormLayout::FieldRole)->widget(), dialog.baud);

    QStringList checks;
    for (QCheckBox* box : {dialog.relaxed_handshake, dialog.autostart, dialog.tray, dialog.check_updates}) {
        checks << box->text();
    }
    EXPECT_EQ(checks,
              QStringList({"Connect on first non-empty line (Arduino-friendly; matches simple serial tests)",
                           "Start application when Windows logs in", "Minimize to notification area",
                           "Automatically check for updates on startup"}));
    EXPECT_EQ(
        dialog.connect_delay->toolTip(),
        QStringLiteral("0 = open COM immediately (PuTTY-style). Use 5\u201315 only if USB is slow at boot."));
    EXPECT_EQ(dialog.connect_delay->decimals(), 1);
    EXPECT_EQ(dialog.connect_delay->singleStep(), 1.0);
    EXPECT_EQ(dialog.connect_delay->maximum(), 60.0);
    EXPECT_EQ(dialog.baud->maximum(), 921600);
    EXPECT_EQ(dialog.silence->maximum(), 3600);
    QStringList endings;
    for (int i = 0; i < dialog.line_ending->count(); ++i) {
        endings << dialog.line_ending->itemText(i);
    }
    EXPECT_EQ(endings, QStringList({"lf", "crlf", "cr", "none"}));

    QPushButton* browse = button(dialog, QStringLiteral("Browse data folder\u2026"));
    ASSERT_NE(browse, nullptr);
    auto* browse_box = qobject_cast<QDialogButtonBox*>(browse->parentWidget());
    ASSERT_NE(browse_box, nullptr);
    EXPECT_EQ(browse_box->buttonRole(browse), QDialogButtonBox::ActionRole);
    EXPECT_NE(button(dialog, QStringLiteral("Refresh")), nullptr);
    bool has_save_cancel = false;
    for (auto* box : dialog.findChildren<QDialogButtonBox*>()) {
        has_save_cancel |= box->standardButtons() == (QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    }
    EXPECT_TRUE(has_save_cancel);
}

struct OpenCase {
    const char* name;
    std::function<void(AppConfig&)> store;
    std::function<void(SettingsDialog&)> edit;
    std::function<void(const SettingsDialog&, const AppConfig&)> expect;
};

class SettingsFields : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SettingsFields, OpenAndSaveAsSpecified) {
    test::TempEnv env;
    AppConfig stored;
    GetParam().store(stored);
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    if (GetParam().edit) {
        GetParam().edit(dialog);
    }
    GetParam().expect(dialog, dialog.to_config());
}

const auto NO_EDIT = std::function<void(SettingsDialog&)>();

INSTANTIATE_TEST_SUITE_P(
    SettingsDialog, SettingsFields,
    ::testing::Values(
        OpenCase{"ack_pieces_trimmed_empty_dropped", [](AppConfig&) {},
                 [](SettingsDialog& d) { d.acks->setText(" ACK , ,READY,,  OK "); },
                 [](const SettingsDialog&, const AppConfig& c) {
                     EXPECT_EQ(c.ack_substrings, QStringList({"ACK", "READY", "OK"}));
                 }},
        OpenCase{"ack_only_commas_and_blanks", [](AppConfig&) {},
                 [](SettingsDialog& d) { d.acks->setText(" , ,, "); },
                 [](const SettingsDialog&, const AppConfig& c) {
                     EXPECT_EQ(c.ack_substrings, QStringList({"PONG"}));
                 }},
        OpenCase{"ack_joined_without_blanks",
                 [](AppConfig& c) {
                     c.ack_substrings = QStringList{"PONG", "ACK"};
                 },
                 NO_EDIT,
                 [](const SettingsDialog& d, const AppConfig&) { EXPECT_EQ(d.acks->text(), "PONG,ACK"); }},
        OpenCase{"blank_poll_texts", [](AppConfig&) {},
                 [](SettingsDialog& d) {
                     d.ping_msg->setText("   ");
                     d.connected_poll->setText(" ping ");
                 },
                 [](const SettingsDialog&, const AppConfig& c) {
                     EXPECT_EQ(c.ping_message, "ok");
                     EXPECT_EQ(c.connected_poll_message, "ping");
                 }},
        OpenCase{
            "blank_data_root", [](AppConfig& c) { c.data_root = "/srv/eto"; },
            [](SettingsDialog& d) {
                EXPECT_EQ(d.data_root->text(), "/srv/eto");
                d.data_root->setText("  ");
            },
            [](const SettingsDialog&, const AppConfig& c) { EXPECT_EQ(c.data_root, default_data_root()); }},
        OpenCase{"silence_below_the_limit", [](AppConfig& c) { c.silence_timeout_sec = 2.5; }, NO_EDIT,
                 [](const SettingsDialog& d, const AppConfig& c) {
                     EXPECT_EQ(d.silence->value(), 3);
                     EXPECT_EQ(c.silence_timeout_sec, 3.0);
                 }},
        OpenCase{"silence_fraction_cut", [](AppConfig& c) { c.silence_timeout_sec = 90.9; }, NO_EDIT,
                 [](const SettingsDialog& d, const AppConfig& c) {
                     EXPECT_EQ(d.silence->value(), 90);
                     EXPECT_EQ(c.silence_timeout_sec, 90.0);
                 }},
        OpenCase{"silence_far_above_the_limit", [](AppConfig& c) { c.silence_timeout_sec = 1e12; }, NO_EDIT,
                 [](const SettingsDialog&, const AppConfig& c) { EXPECT_EQ(c.silence_timeout_sec, 3600.0); }},
        OpenCase{"baud_below_the_limit", [](AppConfig& c) { c.baud_rate = 300; }, NO_EDIT,
                 [](const SettingsDialog& d, const AppConfig& c) {
                     EXPECT_EQ(d.baud->value(), 1200);
                     EXPECT_EQ(c.baud_rate, 1200);
                 }},
        OpenCase{"connect_delay_one_decimal_and_held",
                 [](AppConfig& c) { c.serial_connect_delay_sec = 75.0; }, NO_EDIT,
                 [](const SettingsDialog& d, const AppConfig& c) {
                     EXPECT_EQ(d.connect_delay->text(), "60.0");
                     EXPECT_EQ(c.serial_connect_delay_sec, 60.0);
                 }},
        OpenCase{"line_ending_in_capitals", [](AppConfig& c) { c.serial_line_ending = "CRLF"; }, NO_EDIT,
                 [](const SettingsDialog& d, const AppConfig& c) {
                     EXPECT_EQ(d.line_ending->currentText(), "crlf");
                     EXPECT_EQ(c.serial_line_ending, "crlf");
                 }},
        OpenCase{"unknown_line_ending", [](AppConfig& c) { c.serial_line_ending = "lfcr"; }, NO_EDIT,
                 [](const SettingsDialog&, const AppConfig& c) { EXPECT_EQ(c.serial_line_ending, "lf"); }},
        OpenCase{"archive_fields_trimmed_and_the_default_name_shown",
                 [](AppConfig& c) {
                     c.com_port = "COM9";
                     c.archive_url = "postgresql://eo3@archive.ward/orvidane";
                 },
                 [](SettingsDialog& d) { d.sterilizer_id->setText("  EO-3 "); },
                 [](const SettingsDialog& d, const AppConfig& c) {
                     EXPECT_EQ(d.sterilizer_id->placeholderText(), QSysInfo::machineHostName() + ":COM9");
                     EXPECT_EQ(c.sterilizer_id, "EO-3");
                     EXPECT_EQ(c.archive_url, "postgresql://eo3@archive.ward/orvidane");
                 }},
        // The adapter remembered for a port stays with that port, and goes when another is chosen.
        OpenCase{"usb_adapter_stays_with_its_port",
                 [](AppConfig& c) {
                     c.com_port = "/dev/ttyUSB7";
                     c.com_port_usb_id = "0403:6001:A10K1ABC";
                 },
                 NO_EDIT,
                 [](const SettingsDialog&, const AppConfig& c) {
                     EXPECT_EQ(c.com_port_usb_id, "0403:6001:A10K1ABC");
                 }},
        OpenCase{"usb_adapter_goes_with_another_port",
                 [](AppConfig& c) {
                     c.com_port = "/dev/ttyUSB7";
                     c.com_port_usb_id = "0403:6001:A10K1ABC";
                 },
                 [](SettingsDialog& d) { d.port->setEditText("/dev/ttyUSB9"); },
                 [](const SettingsDialog&, const AppConfig& c) {
                     EXPECT_EQ(c.com_port, "/dev/ttyUSB9");
                     EXPECT_EQ(c.com_port_usb_id, "");
                 }},
        OpenCase{"hidden_fields_take_defaults_skipped_version_and_profiles_stay",
                 [](AppConfig& c) {
                     c.ping_interval_sec = 7.5;
                     c.serial_boot_delay_sec = 3.0;
                     c.skipped_update_version = "1.4.2";
                     c.cycle_profiles = {test::warm_cycle_profile()};
                     c.relaxed_handshake = false;
                     c.start_with_windows = false;
                     c.minimize_to_tray = false;
                     c.check_for_updates = false;
                 },
                 NO_EDIT,
                 [](const SettingsDialog&, const AppConfig& c) {
                     EXPECT_EQ(c.ping_interval_sec, 2.0);
                     EXPECT_EQ(c.serial_boot_delay_sec, 0.0);
                     EXPECT_EQ(c.skipped_update_version, "1.4.2");
                     EXPECT_EQ(c.cycle_profiles, CycleProfiles{test::warm_cycle_profile()});
                     EXPECT_FALSE(c.relaxed_handshake);
                     EXPECT_FALSE(c.start_with_windows);
                     EXPECT_FALSE(c.minimize_to_tray);
                     EXPECT_FALSE(c.check_for_updates);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
    const char* name;
    Ports listed;
    QString stored;
    QStringList entries;
    QString shown;
    QString saved;
};

class PortChoice : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortChoice, ListsShowsAndSaves) {
    test::TempEnv env;
    AppConfig stored;
    stored.com_port = GetParam().stored;
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports(GetParam().listed));
    QStringList entries;
    for (int i = 0; i < dialog.port->count(); ++i) {
        entries << dialog.port->itemText(i);
    }
    EXPECT_EQ(entries, GetParam().entries);
    EXPECT_EQ(dialog.port->currentText(), GetParam().shown);
    EXPECT_EQ(dialog.to_config().com_port, GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsDialog, PortChoice,
    ::testing::Values(PortCase{"none_listed_stored_com7", {}, "COM7", {"COM7"}, "COM7", "COM7"},
                      PortCase{"none_listed_nothing_stored",
                               {},
                               "",
                               {default_serial_port_name()},
                               default_serial_port_name(),
                               default_serial_port_name()},
                      PortCase{"stored_port_listed",
                               TWO_PORTS,
                               "/dev/ttyACM0",
                               {"/dev/ttyUSB0 \u2014 USB-SERIAL CH340", "/dev/ttyACM0 \u2014 Arduino Uno"},
                               "/dev/ttyACM0 \u2014 Arduino Uno",
                               "/dev/ttyACM0"},
                      PortCase{"stored_as_a_label",
                               TWO_PORTS,
                               " /dev/ttyACM0 \u2014 old description ",
                               {"/dev/ttyUSB0 \u2014 USB-SERIAL CH340", "/dev/ttyACM0 \u2014 Arduino Uno"},
                               "/dev/ttyACM0 \u2014 Arduino Uno",
                               "/dev/ttyACM0"},
                      // A stable name that the listing does not give stays as shown.
                      PortCase{"stored_port_not_listed",
                               TWO_PORTS,
                               "/dev/serial/by-id/usb-board",
                               {"/dev/ttyUSB0 \u2014 USB-SERIAL CH340", "/dev/ttyACM0 \u2014 Arduino Uno"},
                               "/dev/serial/by-id/usb-board",
                               "/dev/serial/by-id/usb-board"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsDialog, RefreshKeepsTheShownDeviceAndAChosenEntryIsSavedBare) {
    test::TempEnv env;
    AppConfig stored;
    stored.com_port = "/dev/ttyACM0";
    int calls = 0;
    // The second listing puts a new port first and the stored one last.
    auto lister = [&calls] {
        return ++calls == 1 ? TWO_PORTS
                            : Ports{{"/dev/ttyUSB1", "FTDI", std::nullopt}, TWO_PORTS.at(0), TWO_PORTS.at(1)};
    };
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, lister);
    button(dialog, "Refresh")->click();
    EXPECT_EQ(dialog.port->count(), 3);
    EXPECT_EQ(dialog.port->currentIndex(), 2);
    EXPECT_EQ(dialog.to_config().com_port, "/dev/ttyACM0");

    dialog.port->setCurrentIndex(0);
    EXPECT_EQ(dialog.to_config().com_port, "/dev/ttyUSB1");
    dialog.port->setEditText("COM9 \u2014 typed");
    EXPECT_EQ(dialog.to_config().com_port, "COM9");
}

TEST(SettingsDialog, SaveWritesTheFileWithTheHiddenDefaultsAndCloses) {
    test::TempEnv env;
    AppConfig stored;
    stored.ping_interval_sec = 9.0;
    stored.serial_boot_delay_sec = 4.0;
    stored.start_with_windows = false;
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    dialog.baud->setValue(115200);
    button(dialog, "Save")->click();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    const QJsonObject file = saved_file();
    EXPECT_EQ(file.value("baud_rate").toInt(), 115200);
    EXPECT_EQ(file.value("ping_interval_sec").toDouble(), 2.0);
    EXPECT_EQ(file.value("serial_boot_delay_sec").toDouble(), 0.0);
    EXPECT_EQ(file.value("ack_substrings").toArray().size(), 4);
}

struct AutostartCase {
    const char* name;
    bool registered_before;
    bool ticked;
    const char* button;
    bool registered_after;
};

class AutostartChoice : public ::testing::TestWithParam<AutostartCase> {};

TEST_P(AutostartChoice, IsAppliedOnSaveOnly) {
    test::TempEnv env;
    if (GetParam().registered_before) {
        register_startup("/opt/orvidane/orvidane");
    }
    AppConfig stored;
    stored.start_with_windows = GetParam().registered_before;
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    dialog.autostart->setChecked(GetParam().ticked);
    button(dialog, GetParam().button)->click();
    EXPECT_EQ(QFile::exists(autostart_entry(env)), GetParam().registered_after);
    EXPECT_EQ(QFile::exists(config_path()), QString(GetParam().button) == "Save");
}

INSTANTIATE_TEST_SUITE_P(SettingsDialog, AutostartChoice,
                         ::testing::Values(AutostartCase{"untick_and_save", true, false, "Save", false},
                                           AutostartCase{"untick_and_cancel", true, false, "Cancel", true},
                                           AutostartCase{"tick_and_save", false, true, "Save", true},
                                           AutostartCase{"tick_and_cancel", false, true, "Cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsDialog, AnAutostartErrorIsShownAndTheSettingsAreStillSaved) {
    test::TempEnv env;
    // A file where the autostart directory belongs: the entry cannot be written.
    test::write_file(env.path("xdg-config/autostart"), "not a directory");
    SettingsDialog dialog(AppConfig(), "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    dialog.autostart->setChecked(true);
    BoxWatcher watcher;
    button(dialog, "Save")->click();

    ASSERT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(watcher.boxes.first().title, "Autostart");
    EXPECT_FALSE(watcher.boxes.first().text.isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(QFile::exists(config_path()));
}

TEST(SettingsDialog, ASettingsFileThatCannotBeWrittenIsShownAndTheDialogStaysOpen) {
    test::TempEnv env;
    AppConfig stored;
    stored.start_with_windows = false;
    // A directory where the settings file belongs.
    ASSERT_TRUE(QDir().mkpath(config_path()));
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    dialog.ping_msg->setText("hello");
    BoxWatcher watcher;
    button(dialog, "Save")->click();

    ASSERT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(watcher.boxes.first().title, "Settings");
    EXPECT_TRUE(watcher.boxes.first().text.contains(QDir::toNativeSeparators(config_path())));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.ping_msg->text(), "hello");

    // Once the cause is gone, the same input saves.
    ASSERT_TRUE(QDir(config_path()).removeRecursively());
    button(dialog, "Save")->click();
    EXPECT_EQ(watcher.boxes.size(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(saved_file().value("ping_message").toString(), "hello");
}

struct AddressCase {
    const char* name;
    const char* address;
    const char* shown;  // the start of the warning's text
};

class ArchiveAddressOnSave : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ArchiveAddressOnSave, WithAPasswordOrUnreadableIsShownAndNothingIsSaved) {
    test::TempEnv env;
    AppConfig stored;
    stored.start_with_windows = false;
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    dialog.archive_url->setText(QString::fromUtf8(GetParam().address));
    BoxWatcher watcher;
    button(dialog, "Save")->click();

    ASSERT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(watcher.boxes.first().title, "Department archive");
    EXPECT_TRUE(watcher.boxes.first().text.startsWith(QString::fromUtf8(GetParam().shown)))
        << watcher.boxes.first().text.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(QFile::exists(config_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveAddressOnSave,
    ::testing::Values(AddressCase{"password_in_the_address", "postgresql://eo3:secret@archive.ward/orvidane",
                                  "The archive address holds a password."},
                      AddressCase{"password_as_a_keyword", "host=archive.ward password=secret",
                                  "The archive address holds a password."},
                      AddressCase{"unreadable", "host='archive.ward",
                                  "the archive address cannot be read: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsDialog, BrowseReplacesTheDataRootOnlyWhenAFolderIsChosen) {
    test::TempEnv env;
    const QString chosen = env.path("records");
    ASSERT_TRUE(QDir().mkpath(chosen));
    AppConfig stored;
    stored.data_root = env.root();
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    for (const bool choose : {false, true}) {
        QString title;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* chooser = qobject_cast<QFileDialog*>(widget);
                if (chooser && chooser->isVisible()) {
                    title = chooser->windowTitle();
                    if (choose) {
                        // The folder shown is the one chosen; selecting it by name would race the
                        // dialog's directory model, which loads on its own thread.
                        chooser->setDirectory(chosen);
                        static_cast<QDialog*>(chooser)->accept();
                    } else {
                        chooser->reject();
                    }
                }
            }
        });
        answer.start(10);
        button(dialog, QStringLiteral("Browse data folder\u2026"))->click();
        EXPECT_EQ(title, "Data root");
        EXPECT_EQ(dialog.data_root->text(), choose ? chosen : env.root()) << "choose=" << choose;
    }
}

TEST(SettingsDialog, CycleProfilesAreEditedInATableAndSaved) {
    test::TempEnv env;
    AppConfig stored;
    stored.start_with_windows = false;
    stored.cycle_profiles = {test::warm_cycle_profile()};
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    QTableWidget* table = dialog.profiles->table;
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), "Warm Cycle");
    EXPECT_EQ(table->item(0, 1)->text(), "60");
    EXPECT_EQ(table->item(0, 6)->checkState(), Qt::Checked);

    table->item(0, 1)->setText("75.5");
    table->item(0, 5)->setText("");
    dialog.profiles->add->click();
    ASSERT_EQ(table->rowCount(), 2);
    table->item(1, 0)->setText(" Cold Cycle ");
    table->item(1, 2)->setText("35");
    table->item(1, 7)->setCheckState(Qt::Checked);
    button(dialog, "Save")->click();

    EXPECT_FALSE(dialog.isVisible());
    const QJsonObject saved = saved_file().value("cycle_profiles").toObject();
    EXPECT_EQ(saved.keys(), QStringList({"Cold Cycle", "Warm Cycle"}));
    EXPECT_EQ(saved.value("Warm Cycle").toObject().value("exposure_min_minutes").toDouble(), 75.5);
    EXPECT_FALSE(saved.value("Warm Cycle").toObject().contains("aeration_min_minutes"));
    const QJsonObject cold = saved.value("Cold Cycle").toObject();
    EXPECT_EQ(cold.keys(), QStringList({"exposure_temp_min_c", "heating_must_pass", "leak_test_must_pass"}));
    EXPECT_EQ(cold.value("exposure_temp_min_c").toDouble(), 35.0);
    EXPECT_TRUE(cold.value("leak_test_must_pass").toBool());
    EXPECT_FALSE(cold.value("heating_must_pass").toBool());
}

struct ProfileEditCase {
    const char* name;
    int column;
    const char* text;
    const char* message;
};

class RefusedProfileEdit : public ::testing::TestWithParam<ProfileEditCase> {};

TEST_P(RefusedProfileEdit, IsShownAndNothingIsSaved) {
    test::TempEnv env;
    AppConfig stored;
    stored.start_with_windows = false;
    stored.cycle_profiles = {test::warm_cycle_profile(), test::warm_cycle_profile()};
    stored.cycle_profiles[1].name = "Cold Cycle";
    SettingsDialog dialog(stored, "/opt/orvidane/orvidane", nullptr, ports({}));
    dialog.show();
    dialog.profiles->table->item(1, GetParam().column)->setText(QString::fromUtf8(GetParam().text));
    BoxWatcher watcher;
    button(dialog, "Save")->click();

    ASSERT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(watcher.boxes.first().title, "Cycle profiles");
    EXPECT_EQ(watcher.boxes.first().text, QString::fromUtf8(GetParam().message));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(QFile::exists(config_path()));
    EXPECT_EQ(dialog.to_config().cycle_profiles, stored.cycle_profiles) << "never taken half";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedProfileEdit,
    ::testing::Values(
        ProfileEditCase{"not_a_number", 1, "sixty",
                        "Cycle profile 2 (Cold Cycle): \"sixty\" in \"Exposure min (min)\" is not a number."},
        ProfileEditCase{
            "out_of_range", 3, "550",
            "Cycle profile 2 (Cold Cycle): exposure_temp_max_c is 550, which is not from 0 to 100."},
        ProfileEditCase{"no_name", 0, " ",
                        "Cycle profile 2 (no name): a profile needs the cycle name it is for."},
        ProfileEditCase{"same_name_twice", 0, "Warm Cycle",
                        "Cycle profile 2 (Warm Cycle): another profile has the same name."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvidane
