// Makes a data root whose ledger is as large as asked: one recorded cycle file, then check rows of
// about 1.3 kB about it, chained as the program chains them. For the ledger memory figures
// (bench/ledger_memory.sh); the rows are written directly, in blocks, since entering 1.7 million
// rows one append at a time would take hours.
//   ledger_fill DATA_ROOT MEBIBYTES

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
        std::fprintf(stderr, "usage: ledger_fill DATA_ROOT MEBIBYTES\n");
        return 2;
    }
    using namespace orvidane;
    const QString cycles = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("cycles"));
    const qint64 target = QByteArray(argv[2]).toLongLong() * 1024 * 1024;
    make_directories(cycles);
    const QString csv = QDir(cycles).filePath(QStringLiteral("cycle_20240108_210000.csv"));
    const QByteArray csv_bytes =
        "TYPE,TEMP,RH%,PRESS,DATE,TIME,MESSAGE\r\nEVENT,,,,08/01/2024,21:00:00,ETO begins\r\n";
    write_file_atomically(csv, csv_bytes);

    QFile ledger(ledger_path(cycles));
    if (!ledger.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ledger.fileName()));
        return 1;
    }
    QByteArray text = ledger_header_line();
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    LedgerRow row;
    row.file = QFileInfo(csv).fileName();
    row.size = csv_bytes.size();
    row.sha256 = sha256_hex(csv_bytes);
    row.utc_time = now;
    row.prev_sha256 = QByteArray(64, '0');
    row.kind = LedgerKind::CYCLE_FILE;
    qint64 written = 0;
    for (qint64 seq = 1; written + text.size() < target; ++seq) {
        row.seq = seq;
        if (seq == 2) {
            row.kind = LedgerKind::CHECK;
            row.detail =
                QStringLiteral(
                    R"({"result":"FAIL","cycle":"Warm Cycle","profile":"Warm Cycle","reasons":["%1"],)"
                    R"("measured":["%2","%3","%4"]})")
                    .arg(QString(300, QLatin1Char('r')), QString(300, QLatin1Char('e')),
                         QString(300, QLatin1Char('c')), QString(300, QLatin1Char('m')));
        }
        text += seal_ledger_row(row);
        row.prev_sha256 = row.row_sha256;
        if (text.size() > (8 << 20)) {
            ledger.write(text);
            written += text.size();
            text.clear();
        }
    }
    ledger.write(text);
    ledger.close();
    std::printf("%s: %lld bytes\n", qPrintable(ledger.fileName()), static_cast<long long>(ledger.size()));
    return 0;
}
