#pragma once

#include "ui/cycle_table_model.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

namespace orvidane {

// Reads the cycle folder for the data page, on a thread of its own: first the listing (names, sizes,
// the facts already known, the checks and decisions of the ledger), then the facts of the files not read
// before, in batches. A file is read again only when its size or modification time changed.
class CycleScanner : public QObject {
    Q_OBJECT

public:
    explicit CycleScanner(QObject* parent = nullptr);

    // Scans the folders; `generation` comes back with each signal, so the page drops what belongs to
    // an older request.
    void scan(const QString& cycles_dir, const QString& graphs_dir, quint64 generation);
    // From any thread: scans of older generations stop before their next file.
    void supersede(quint64 generation) { latest_ = generation; }

    // Files read per `read` signal.
    static constexpr int BATCH = 500;

signals:
    // Every finished cycle file of the folder.
    void listed(quint64 generation, const std::vector<orvidane::CycleRow>& rows);
    // Files whose facts were read since the listing.
    void read(quint64 generation, const std::vector<orvidane::CycleRow>& rows);
    void finished(quint64 generation);

private:
    struct Known {
        qint64 size = -1;
        QDateTime modified;
        CycleFacts facts;
        QString error;
        QString search_text;
    };

    void read_facts(CycleRow& row);
    // The checks and decisions of the folder's ledger; read again only when it changed.
    void read_loads(const QString& cycles_dir);

    QHash<QString, Known> known_;  // by cycle file path
    QString ledger_path_;
    qint64 ledger_size_ = -1;
    QDateTime ledger_modified_;
    QHash<QString, LoadRecord> loads_;  // by cycle file name
    std::atomic<quint64> latest_{0};
};

}  // namespace orvidane

Q_DECLARE_METATYPE(std::vector<orvidane::CycleRow>)
