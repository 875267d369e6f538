#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvidane {

// How the link to the department archive stands, as the window shows it.
struct ArchiveLinkState {
    bool connected = false;
    // Ledger rows not yet in the archive (as of the last answer from it).
    qint64 waiting = 0;
    // The last row the archive holds for this sterilizer; 0 before the first answer or when none.
    qint64 archived_seq = 0;
    // Why the last attempt failed; empty after a success.
    QString last_error;

    bool operator==(const ArchiveLinkState& other) const {
        return connected == other.connected && waiting == other.waiting &&
               archived_seq == other.archived_seq && last_error == other.last_error;
    }
};

// Where to publish from and to.
struct ArchivePublisherSettings {
    QString url;
    QString sterilizer_id;
    QString cycles_dir;
    QString graphs_dir;
    // How often the ledger is looked at when nobody calls wake().
    std::chrono::milliseconds ledger_poll = std::chrono::seconds(2);
    // Waits after a failure: doubling from the first to the last.
    std::chrono::milliseconds first_retry = std::chrono::seconds(1);
    std::chrono::milliseconds last_retry = std::chrono::seconds(60);
    // A link without progress for this long counts as cut.
    std::chrono::milliseconds idle_limit = std::chrono::seconds(60);
};

// Sends every ledger row the archive lacks, oldest first, each with its file's bytes, a few rows per
// transaction, from a thread of its own; the next file is read and hashed while the archive takes
// the one before. The ledger is the outbox and the archive's own last
// row for this sterilizer is the only bookkeeping, so a crash or a cut link at any moment leaves
// nothing sent twice and nothing skipped. It only reads the ledger and the files; recording never
// waits for it.
class ArchivePublisher : public QObject {
    Q_OBJECT

public:
    explicit ArchivePublisher(ArchivePublisherSettings settings, QObject* parent = nullptr);
    // Stops and joins the thread.
    ~ArchivePublisher() override;

    void start();
    // Returns once the thread has ended; a transfer under way is abandoned (the archive rolls it back).
    void stop();
    // The ledger has grown: look now instead of at the next poll.
    void wake();
    ArchiveLinkState state() const;

signals:
    // From the publisher's thread: connect with Qt::QueuedConnection.
    void state_changed(const orvidane::ArchiveLinkState& state);

private:
    void run();
    // One pass: connects when needed, then sends what is missing. Throws on failure.
    void publish_pending();
    // Waits for wake(), stop() or the time; false when stopping.
    bool pause(std::chrono::milliseconds time);
    void update_state(const std::function<void(ArchiveLinkState&)>& change);

    struct Session;

    const ArchivePublisherSettings settings_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
    std::atomic<bool> stopping_{false};
    bool woken_ = false;
    ArchiveLinkState state_;
    // Only the publisher's thread touches it.
    std::unique_ptr<Session> session_;
};

}  // namespace orvidane

Q_DECLARE_METATYPE(orvidane::ArchiveLinkState)
