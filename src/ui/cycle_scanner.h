#pragma once

#include "ui/cycle_table_model.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace orvidane {

// A listing, shared: the scanner lets go of it on its own thread, so that the window never frees
// thousands of rows in one go.
using CycleListing = std::shared_ptr<const std::vector<CycleRow>>;

// Reads the cycle folder for the data page, on a thread of its own: first the listing (names, sizes,
// the facts already known, the checks and decisions of the ledger), then the facts of the files not read
// before, in batches, several files at a time. A file is read again only when its size or modification time
// changed.
class CycleScanner : public QObject {
    Q_OBJECT

public:
    explicit CycleScanner(QObject* parent = nullptr);

    // Scans the folders; `generation` comes back with each signal, so the page drops what belongs to
    // an older request.
    void scan(const QString& cycles_dir, const QString& graphs_dir, quint64 generation);
    // From any thread: scans of older generations stop before their next batch of files.
    void supersede(quint64 generation) { latest_ = generation; }

    // Files read per `read` signal.
    static constexpr int BATCH = 500;

signals:
    // Every finished cycle file of the folder; those still to be read are marked unread.
    void listed(quint64 generation, const orvidane::CycleListing& rows);
    // Files whose facts were read since the listing, BATCH at a time.
    void read(quint64 generation, const std::vector<orvidane::CycleRow>& rows);
    void finished(quint64 generation);

private:
    // Reads the folder's ledger again only when its size or modification time changed.
    void read_ledger_once(const QString& cycles_dir);

    // The rows as read, by cycle file path: their size and time tell whether they still hold.
    QHash<QString, CycleRow> known_;
    QString ledger_path_;
    qint64 ledger_size_ = -1;
    QDateTime ledger_modified_;
    // Each file's last ledger row, by kind and name ("csv/…", "pdf/…").
    QHash<QString, qint64> ledger_seqs_;
    QHash<QString, LoadRecord> loads_;  // by cycle file name
    std::atomic<quint64> latest_{0};
    CycleListing last_listing_;  // held until the next scan
};

}  // namespace orvidane

Q_DECLARE_METATYPE(std::vector<orvidane::CycleRow>)
Q_DECLARE_METATYPE(orvidane::CycleListing)
