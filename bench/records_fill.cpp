// Makes a data root of many small cycle files, each entered in its ledger as the recorder enters
// it, for the whole-process figures of --verify (bench/verify_small_files.sh). The rows are written
// in blocks: entering 100,000 files one durable append at a time would take far longer than the
// check being measured.
//   records_fill DATA_ROOT FILES

#include "base/durable_file.h"
#include "base/sha256.h"
#include "records/cycle_ledger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: records_fill DATA_ROOT FILES\n");
        return 2;
    }
    using namespace orvidane;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString cycles = QDir(root).filePath(QStringLiteral("cycles"));
    make_directories(cycles);
    make_directories(QDir(root).filePath(QStringLiteral("graphs")));
    const int count = QByteArray(argv[2]).toInt();

    QFile ledger(ledger_path(cycles));
    if (!ledger.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ledger.fileName()));
        return 1;
    }
    QByteArray text = ledger_header_line();
    LedgerRow row;
    row.kind = LedgerKind::CYCLE_FILE;
    row.prev_sha256 = QByteArray(64, '0');
    row.utc_time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QDateTime first(QDate(2019, 1, 1), QTime(6, 0, 0));
    for (int i = 0; i < count; ++i) {
        // A short cycle: its description and a few dozen readings, 2 to 5 kB.
        const QDateTime start = first.addSecs(qint64(i) * 3600);
        QByteArray bytes = "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\n";
        const QByteArray date = start.toString(QStringLiteral("dd/MM/yyyy,HH:mm:ss")).toLatin1();
        bytes += "EVENT,,,," + date + ",CYCLE: Warm 55\r\nEVENT,,,," + date +
                 ",Cycle Number: " + QByteArray::number(i + 1) + "\r\n";
        for (int r = 0; r < 40 + i % 80; ++r) {
            bytes += "DATA,55.1,61.9,-0.412," + date + ",\r\n";
        }
        row.file = QStringLiteral("cycle_%1.csv").arg(start.toString(QStringLiteral("yyyyMMdd_HHmmss")));
        QFile file(QDir(cycles).filePath(row.file));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        row.seq = i + 1;
        row.size = bytes.size();
        row.sha256 = sha256_hex(bytes);
        text += seal_ledger_row(row);
        row.prev_sha256 = row.row_sha256;
        if (text.size() > (8 << 20)) {
            ledger.write(text);
            text.clear();
        }
    }
    ledger.write(text);
    ledger.close();
    std::printf("%s: %d cycle files\n", qPrintable(root), count);
    return 0;
}
