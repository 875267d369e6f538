#pragma once

// The controller's test fixture: AppController driven through its line entry and the notices of a
// reader that needs no port; the monotonic and wall clocks are set by hand. Each test program that
// includes it is one concern of the controller.

#include "base/sha256.h"
#include "device/device_line.h"
#include "monitor/controller.h"
#include "monitor/controller_p.h"
#include "records/cycle_check.h"
#include "records/cycle_ledger.h"
#include "records/data_root_lock.h"
#include "serial/serial_ports.h"
#include "serial/serial_reader.h"
#include "settings/config.h"
#include "support/ledger_rows.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

using test::LogCapture;
using namespace std::chrono_literals;

// A reader thread that opens nothing: it ends at once, or when released; a held one ignores stop
// requests, as one stuck in a driver would. The test emits its notices.
class FakeReader : public SerialReaderThread {
public:
    explicit FakeReader(bool hold) : hold_(hold) {}
    void release() { hold_ = false; }
    // False when the thread was killed instead of ending by itself.
    bool ran_to_the_end() const { return ran_to_the_end_; }

protected:
    void run() override {
        while (hold_) {
            QThread::msleep(1);
        }
        ran_to_the_end_ = true;
    }

private:
    std::atomic<bool> hold_;
    std::atomic<bool> ran_to_the_end_{false};
};

const QString ROW = QStringLiteral("# 37  47  -0.450  08/01/2017  21:09:11 #");
const QString FIRST_FILE = QStringLiteral("cycle_20170108_210905");

struct ControllerTest : ::testing::Test {
    test::TempEnv env;
    LogCapture log;
    std::chrono::steady_clock::time_point mono{1000s};
    QDateTime wall{QDate(2017, 1, 8), QTime(21, 9, 5)};
    // The link's watchdog_timer, reconnect_timer and connect_delay_timer, fired by hand.
    test::ManualTimers timers;
    bool hold_readers = false;
    QList<QPointer<FakeReader>> readers;
    // What the system lists: the settings' port by default, so that it is used as it is.
    QList<ComPortInfo> ports{{default_com_port(), QStringLiteral("USB Serial Port"), std::nullopt}};
    std::unique_ptr<AppController> ctl;

    QStringList states;
    QStringList messages;
    QStringList console;
    QList<CycleSummary> summaries;
    QList<QList<double>> samples;
    int clears = 0;
    int ledger_grew = 0;
    int cycle_starts = 0;
    QStringList phases;
    QList<CycleResult> results;
    QList<bool> link_losses;
    QStringList record_failures;
    int records_written = 0;

    ControllerTest() { make_controller(); }

    ~ControllerTest() override {
        for (const QPointer<FakeReader>& reader : qAsConst(readers)) {
            if (reader) {
                reader->release();
            }
        }
        ctl.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void make_controller() {
        ControllerEnvironment seams;
        seams.monotonic_now = [this] { return mono; };
        seams.wall_clock = [this] { return wall; };
        seams.make_reader = [this] {
            auto* reader = new FakeReader(hold_readers);
            readers.append(reader);
            return reader;
        };
        seams.list_ports = [this] { return ports; };
        seams.make_link_timer = timers.factory();
        ctl = std::make_unique<AppController>(std::move(seams));
        QObject::connect(ctl.get(), &AppController::state_changed,
                         [this](MachineState s) { states << machine_state_label(s); });
        QObject::connect(ctl.get(), &AppController::message, [this](const QString& m) { messages << m; });
        QObject::connect(ctl.get(), &AppController::serial_console_line,
                         [this](const QString& l) { console << l; });
        QObject::connect(ctl.get(), &AppController::cycle_summary_ready,
                         [this](const CycleSummary& s) { summaries << s; });
        QObject::connect(ctl.get(), &AppController::live_plot_sample,
                         [this](double t, double p, double c, double h) {
                             samples << QList<double>{t, p, c, h};
                         });
        QObject::connect(ctl.get(), &AppController::live_plot_clear, [this] { ++clears; });
        QObject::connect(ctl.get(), &AppController::ledger_grown, [this] { ++ledger_grew; });
        QObject::connect(ctl.get(), &AppController::cycle_started, [this] { ++cycle_starts; });
        QObject::connect(ctl.get(), &AppController::phase_changed,
                         [this](const DeviceLine& p) { phases << p.state; });
        QObject::connect(ctl.get(), &AppController::cycle_ended, [this](CycleResult r) { results << r; });
        QObject::connect(ctl.get(), &AppController::link_lost,
                         [this](bool in_cycle) { link_losses << in_cycle; });
        QObject::connect(ctl.get(), &AppController::records_failed,
                         [this](const QString& text) { record_failures << text; });
        QObject::connect(ctl.get(), &AppController::records_written, [this] { ++records_written; });
    }

    FakeReader* reader() const { return readers.last(); }

    // Delivers the reader's queued notices.
    static void flush() { QCoreApplication::sendPostedEvents(); }

    // A connection attempt; a reader that ends at once has its end delivered while NOT_CONNECTED.
    void start() {
        ctl->start_serial();
        if (!hold_readers) {
            reader()->wait(5000);
        }
        flush();
    }
    void open_port() {
        emit reader()->port_opened();
        flush();
    }
    void connect_link() {
        start();
        open_port();
    }
    void line(const QString& text) { AppControllerProbe::line(*ctl, classify_device_line(text)); }
    void begin() { line(QStringLiteral("ETO begins")); }
    // Reports are built on the recorder's worker; the event loop turns until each one's end is told.
    void reports_told() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !AppControllerProbe::report_pending(*ctl); }, 30000));
    }
    void fail() {
        emit reader()->io_error(QStringLiteral("device gone"));
        flush();
    }

    QString cycles_dir() const { return ctl->config().cycles_dir(); }
    QStringList cycle_files() const {
        return QDir(cycles_dir()).entryList({QStringLiteral("cycle_*")}, QDir::Files, QDir::Name);
    }
    // The ledger's rows as "kind:file"; each must hold the SHA-256 of its file as it is now.
    // The rows of the ledger as "kind:file", once the finisher has entered all it was given; without
    // `checks`, only those of files.
    QStringList ledger_entries(bool checks = true) const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !AppControllerProbe::report_pending(*ctl); }, 30000));
        QStringList entries;
        for (const LedgerRow& row : read_ledger(cycles_dir()).rows) {
            if (!checks && row.kind == LedgerKind::CHECK) {
                continue;
            }
            const QString dir = row.kind == LedgerKind::REPORT ? ctl->config().graphs_dir() : cycles_dir();
            EXPECT_EQ(row.sha256, file_sha256(QDir(dir).filePath(row.file))) << row.file.toStdString();
            entries << ledger_kind_text(row.kind) + ":" + row.file;
        }
        return entries;
    }
    QStringList rows(const QString& name) const {
        QStringList lines = QString::fromUtf8(test::read_file(QDir(cycles_dir()).filePath(name)))
                                .split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // The MESSAGE column of every row after the header.
    QStringList events(const QString& name) const {
        QStringList out;
        const QStringList all = rows(name);
        for (int i = 1; i < all.size(); ++i) {
            out << all[i].section(QLatin1Char(','), 0, 0) + QLatin1Char(':') +
                       all[i].section(QLatin1Char(','), 6);
        }
        return out;
    }
};

inline QStringList nine_lines(const QString& name, const QString& no, const QString& heating,
                              const QString& leak,
                              const QString& total = QStringLiteral("Start: -    End: -")) {
    return {QStringLiteral("Sterilization cycle - %1").arg(name),
            QStringLiteral("Cycle No. - %1").arg(no),
            QStringLiteral("Heating phase - %1").arg(heating),
            QStringLiteral("Vaccum phase - Start: -    End: -"),
            QStringLiteral("Leakage test - %1").arg(leak),
            QStringLiteral("RH injection phase - Start: -    End: -"),
            QStringLiteral("Actual expose time - Start: -    End: -"),
            QStringLiteral("Actual Aeration time - Start: -    End: -"),
            QStringLiteral("Total time - %1").arg(total)};
}

}  // namespace
}  // namespace orvidane
