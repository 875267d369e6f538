#include "archive/archive_publisher.h"

#include "archive/archive_connection.h"
#include "archive/archive_schema.h"
#include "base/durable_file.h"
#include "base/sha256.h"
#include "base/thread_name.h"
#include "records/cycle_ledger.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <future>
#include <optional>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "archive_publisher")

const char LAST_RECORD[] = "SELECT seq, row_sha256 FROM archive.last_record($1)";
const char INSERT_RECORD[] =
    "INSERT INTO archive.records (sterilizer_id, seq, kind, file_name, size, sha256, entry, content, "
    "utc_time, prev_sha256, row_sha256) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";
// unique_violation: the row is there already.
const QByteArray ALREADY_ARCHIVED = QByteArrayLiteral("23505");

// The ledger's size and time of change: it is read again only when one of them moved.
struct LedgerStamp {
    qint64 size = -1;
    QDateTime modified;

    bool operator==(const LedgerStamp& other) const {
        return size == other.size && modified == other.modified;
    }
};

LedgerStamp stamp_of(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? LedgerStamp{info.size(), info.lastModified()} : LedgerStamp{};
}

// Rows sent per reading of the ledger: what is held in memory at once.
constexpr int ROWS_PER_PASS = 256;

// Rows per transaction: each commit waits for the server's disk, and a cut link costs at most one
// transaction, which the next pass sends again from the archive's own last row.
constexpr int ROWS_PER_TRANSACTION = 16;
constexpr qint64 BYTES_PER_TRANSACTION = 8 << 20;

// A file as it is sent: its bytes and their hash.
struct LoadedFile {
    QString path;
    QByteArray content;
    QByteArray sha256;
};

// Reads and hashes the file of `row` on a thread of its own (a failure comes with get()).
std::future<LoadedFile> load_file(const LedgerRow& row, const QString& cycles_dir,
                                  const QString& graphs_dir) {
    return std::async(std::launch::async, [path = ledger_file_path(row, cycles_dir, graphs_dir)] {
        LoadedFile file;
        file.path = path;
        file.content = read_file_bytes(path);
        file.sha256 = sha256_hex(file.content);
        return file;
    });
}

// Rolls back the transaction under way when the link still works; a broken link is dropped anyway.
void abandon_transaction(ArchiveConnection& archive) {
    if (!archive.is_usable()) {
        return;
    }
    try {
        archive.exec("ROLLBACK");
    } catch (const ArchiveError& error) {
        qCWarning(lc).noquote() << "Archive: rollback failed:" << error.what();
    }
}

}  // namespace

struct ArchivePublisher::Session {
    std::unique_ptr<ArchiveConnection> archive;
    // The ledger as last read: when it has not changed and nothing was left waiting, it is not read again.
    LedgerStamp stamp;
    qint64 ledger_rows = 0;
    // The schema and the login's right to the sterilizer, as found since the last failure.
    bool checked = false;
};

ArchivePublisher::ArchivePublisher(ArchivePublisherSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), session_(std::make_unique<Session>()) {
    qRegisterMetaType<ArchiveLinkState>();
}

ArchivePublisher::~ArchivePublisher() { stop(); }

void ArchivePublisher::start() {
    if (thread_.joinable()) {
        return;
    }
    stopping_ = false;
    thread_ = std::thread(&ArchivePublisher::run, this);
}

void ArchivePublisher::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ArchivePublisher::wake() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    wakeup_.notify_all();
}

ArchiveLinkState ArchivePublisher::state() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

bool ArchivePublisher::pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    wakeup_.wait_for(lock, time, [this] { return stopping_ || woken_; });
    woken_ = false;
    return !stopping_;
}

void ArchivePublisher::update_state(const std::function<void(ArchiveLinkState&)>& change) {
    ArchiveLinkState now;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ArchiveLinkState next = state_;
        change(next);
        if (next == state_) {
            return;
        }
        state_ = next;
        now = next;
    }
    emit state_changed(now);
}

void ArchivePublisher::run() {
    set_current_thread_name("ArchivePublish");
    std::chrono::milliseconds retry = settings_.first_retry;
    QString reported;
    while (!stopping_) {
        try {
            publish_pending();
            retry = settings_.first_retry;
            reported.clear();
            if (!pause(settings_.ledger_poll)) {
                break;
            }
        } catch (const std::exception& error) {
            if (stopping_) {
                break;
            }
            const QString text = QString::fromUtf8(error.what());
            const bool usable = session_->archive && session_->archive->is_usable();
            session_->checked = false;
            if (!usable) {
                session_->archive.reset();
            }
            update_state([&](ArchiveLinkState& state) {
                state.connected = usable;
                state.last_error = text;
            });
            // Once per cause, not once per retry.
            if (text != reported) {
                qCWarning(lc).noquote() << "Archive:" << text << "- trying again";
                reported = text;
            }
            if (!pause(retry)) {
                break;
            }
            retry = std::min(retry * 2, settings_.last_retry);
        }
    }
    session_->archive.reset();
    update_state([](ArchiveLinkState& state) { state.connected = false; });
}

void ArchivePublisher::publish_pending() {
    Session& session = *session_;
    if (!session.archive) {
        session.archive = std::make_unique<ArchiveConnection>(
            settings_.url, [this] { return stopping_.load(); }, settings_.idle_limit);
        session.checked = false;
        qCInfo(lc).noquote() << "Archive connected:" << redact_archive_url(settings_.url) << "as"
                             << session.archive->user() << "for" << settings_.sterilizer_id;
    }
    // On every new connection and after every failure: the schema may have been upgraded or the
    // sterilizer given to another login meanwhile.
    if (!session.checked) {
        check_archive_schema(*session.archive);
        check_archive_access(*session.archive, settings_.sterilizer_id, ArchiveAccess::WRITE);
        session.checked = true;
    }
    ArchiveConnection& archive = *session.archive;
    const SqlResult last = archive.exec(LAST_RECORD, {SqlParam::text(settings_.sterilizer_id)});
    qint64 head = last.rows() > 0 ? last.number(0, 0) : 0;
    QByteArray head_hash = last.rows() > 0 ? last.text(0, 1).toLatin1() : QByteArray(64, '0');

    const LedgerStamp stamp = stamp_of(ledger_path(settings_.cycles_dir));
    if (stamp == session.stamp && session.ledger_rows == head) {
        update_state([&](ArchiveLinkState& state) {
            state.connected = true;
            state.archived_seq = head;
            state.waiting = 0;
            state.last_error.clear();
        });
        return;
    }
    // The rows after the archive's head, a batch at a time; the ledger is read row by row.
    QList<LedgerRow> batch;
    bool head_found = head == 0;
    const LedgerSummary ledger = read_ledger(settings_.cycles_dir, [&](const LedgerRow& row) {
        if (row.seq == head) {
            head_found = row.row_sha256 == head_hash;
        } else if (row.seq > head) {
            batch << row;
        }
        return batch.size() < ROWS_PER_PASS;
    });
    // Rows are numbered from 1 in file order while the chain holds.
    if (!head_found) {
        throw ArchiveError(QStringLiteral("the archive's record %1 of %2 is not row %1 of this ledger: is "
                                          "another sterilizer using the name \"%2\"?")
                               .arg(head)
                               .arg(settings_.sterilizer_id));
    }
    const bool whole = batch.size() < ROWS_PER_PASS;
    const qint64 rows = whole ? ledger.rows : head + batch.size();
    update_state([&](ArchiveLinkState& state) {
        state.connected = true;
        state.archived_seq = head;
        state.waiting = std::max<qint64>(0, rows - head);
        state.last_error.clear();
    });
    // Several rows per transaction, each file read and hashed while the server takes the one before.
    std::future<LoadedFile> next;
    if (!batch.isEmpty()) {
        next = load_file(batch.first(), settings_.cycles_dir, settings_.graphs_dir);
    }
    for (int i = 0; i < batch.size();) {
        if (stopping_) {
            return;
        }
        qint64 sent_head = head;
        QByteArray sent_hash = head_hash;
        QList<const LedgerRow*> sent;
        qint64 sent_bytes = 0;
        // A row that cannot go: the rows before it are committed first, as when each went alone.
        std::optional<ArchiveError> refused;
        archive.exec("BEGIN");
        try {
            while (i < batch.size() && sent.size() < ROWS_PER_TRANSACTION &&
                   sent_bytes < BYTES_PER_TRANSACTION) {
                if (stopping_) {
                    abandon_transaction(archive);
                    return;
                }
                const LedgerRow& row = batch[i];
                if (row.seq != sent_head + 1 || row.prev_sha256 != sent_hash) {
                    refused =
                        ArchiveError(QStringLiteral("ledger row %1 does not follow the row before it; it "
                                                    "and the rows after it are not archived")
                                         .arg(sent_head + 1));
                    break;
                }
                const LoadedFile file = next.get();
                if (i + 1 < batch.size()) {
                    next = load_file(batch[i + 1], settings_.cycles_dir, settings_.graphs_dir);
                }
                if (file.sha256 != row.sha256) {
                    refused = ArchiveError(
                        QStringLiteral("%1 has changed since ledger row %2 entered it; it is not "
                                       "archived")
                            .arg(file.path)
                            .arg(row.seq));
                    break;
                }
                archive.exec(
                    INSERT_RECORD,
                    {SqlParam::text(settings_.sterilizer_id), SqlParam::number(row.seq),
                     SqlParam::text(ledger_kind_text(row.kind)), SqlParam::text(row.file),
                     SqlParam::number(row.size), SqlParam::text(QString::fromLatin1(row.sha256)),
                     SqlParam::text(ledger_entry_text(row)), SqlParam::bytes(file.content),
                     SqlParam::text(row.utc_time), SqlParam::text(QString::fromLatin1(row.prev_sha256)),
                     SqlParam::text(QString::fromLatin1(row.row_sha256))});
                sent_head = row.seq;
                sent_hash = row.row_sha256;
                sent_bytes += file.content.size();
                sent << &row;
                ++i;
            }
            archive.exec("COMMIT");
        } catch (const ArchiveError& error) {
            abandon_transaction(archive);
            if (error.sqlstate() != ALREADY_ARCHIVED) {
                throw;
            }
            // Sent by an earlier attempt whose answer was lost; the next pass asks again.
            return;
        } catch (...) {
            abandon_transaction(archive);
            throw;
        }
        head = sent_head;
        head_hash = sent_hash;
        for (const LedgerRow* row : qAsConst(sent)) {
            qCInfo(lc).noquote() << QStringLiteral("Archived ledger row %1: %2").arg(row->seq).arg(row->file);
        }
        update_state([&](ArchiveLinkState& state) {
            state.archived_seq = head;
            state.waiting = std::max<qint64>(0, rows - head);
        });
        if (refused) {
            throw *refused;
        }
    }
    if (whole) {
        session.stamp = stamp;
        session.ledger_rows = rows;
    } else {
        // More to send: the next pass comes at once.
        wake();
    }
}

}  // namespace orvidane
