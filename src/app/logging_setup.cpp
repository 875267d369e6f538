#include "app/logging_setup.h"

#include "app/logging_setup_p.h"
#include "settings/config.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <memory>
#include <mutex>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "logging_setup")

const char LOG_FILE[] = "monitor.log";

// monitor.log that rolls over to numbered backups instead of growing without bound: an unplugged
// adapter writes a status line every second for as long as nobody looks.
class RotatingLogFile {
public:
    RotatingLogFile(const QString& path, qint64 max_bytes, int backup_count)
        : file_(path), max_bytes_(max_bytes), backup_count_(backup_count) {}

    bool open() { return file_.open(QIODevice::WriteOnly | QIODevice::Append); }
    QString path() const { return file_.fileName(); }
    QString error() const { return file_.errorString(); }

    void write(const QByteArray& record) {
        if (max_bytes_ > 0 && backup_count_ > 0 && file_.size() > 0 &&
            file_.size() + record.size() > max_bytes_) {
            roll_over();
        }
        if (!file_.isOpen() && !open()) {
            return;
        }
        file_.write(record);
        file_.flush();
    }

private:
    QString backup(int n) const { return QStringLiteral("%1.%2").arg(file_.fileName()).arg(n); }

    void roll_over() {
        file_.close();
        QFile::remove(backup(backup_count_));
        for (int n = backup_count_ - 1; n >= 1; --n) {
            if (QFile::exists(backup(n))) {
                QFile::rename(backup(n), backup(n + 1));
            }
        }
        // If the rename fails (another program holds the file on Windows), records simply keep
        // going to the same file.
        QFile::rename(file_.fileName(), backup(1));
        open();
    }

    QFile file_;
    const qint64 max_bytes_;
    const int backup_count_;
};

struct LogState {
    std::mutex mutex;
    std::unique_ptr<RotatingLogFile> file;
    std::function<QDateTime()> clock;
    std::atomic<QtMessageHandler> previous{nullptr};
};

LogState& log_state() {
    // Never destroyed: records can still arrive while static objects are torn down at exit.
    static LogState* const state = new LogState;
    return *state;
}

// Set while this thread writes a record, so a message raised by the writing itself cannot deadlock.
thread_local bool writing_ = false;

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogState& state = log_state();
    if (type != QtDebugMsg && !writing_) {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.file) {
            writing_ = true;
            const QDateTime now = state.clock ? state.clock() : QDateTime::currentDateTime();
            state.file->write(detail::format_log_record(now, type, message));
            writing_ = false;
        }
    }
    if (const QtMessageHandler previous = state.previous.load()) {
        previous(type, context, message);
    }
}

const char* level_name(QtMsgType type) {
    switch (type) {
        case QtInfoMsg:
            return "INFO";
        case QtWarningMsg:
            return "WARNING";
        case QtDebugMsg:
            return "DEBUG";
        case QtCriticalMsg:
        case QtFatalMsg:
            break;
    }
    return "ERROR";
}

}  // namespace

QByteArray detail::format_log_record(const QDateTime& time, QtMsgType type, const QString& message) {
    QString text = message;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toUtf8() + ' ' + level_name(type) + ' ' +
           text.toUtf8() + "\r\n";
}

void configure_file_logging(const QString& data_root) {
    detail::configure_file_logging(data_root, LogFileOptions{});
}

void detail::configure_file_logging(const QString& data_root, const LogFileOptions& options) {
    if (!data_root.isEmpty()) {
        QDir().mkpath(data_root);
    }
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    LogState& state = log_state();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.previous) {
            state.previous = qInstallMessageHandler(&handle_message);
        }
        if (state.file) {
            return;
        }
    }
    // The file is opened without holding the writer's lock: Qt may report a problem on the way,
    // and that report comes back through the handler.
    QStringList candidates;
    for (const QString& dir : {data_root, default_data_root()}) {
        if (!dir.isEmpty() && !candidates.contains(QDir::cleanPath(dir))) {
            candidates << QDir::cleanPath(dir);
        }
    }
    std::unique_ptr<RotatingLogFile> opened;
    QStringList failures;
    for (const QString& dir : candidates) {
        auto file = std::make_unique<RotatingLogFile>(QDir(dir).filePath(QLatin1String(LOG_FILE)),
                                                      options.max_bytes, options.backup_count);
        if (QDir().mkpath(dir) && file->open()) {
            opened = std::move(file);
            break;
        }
        failures << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file->path()), file->error());
    }
    QString opened_path;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Another thread may have attached a file meanwhile; the first one stays.
        if (state.file) {
            return;
        }
        if (opened) {
            opened_path = QDir::toNativeSeparators(opened->path());
            state.file = std::move(opened);
            state.clock = options.clock;
        }
    }
    if (failures.isEmpty()) {
        return;
    }
    if (!opened_path.isEmpty()) {
        qCWarning(lc).noquote() << QStringLiteral("Cannot open the log file %1; logging to %2 instead")
                                       .arg(failures.join(QStringLiteral("; ")), opened_path);
    } else {
        // No file to carry this, but the previous handler still shows it on standard error.
        qCCritical(lc).noquote() << QStringLiteral("Cannot open a log file (%1); carrying on without one")
                                        .arg(failures.join(QStringLiteral("; ")));
    }
}

QString detail::log_file_path() {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.file ? state.file->path() : QString();
}

void detail::reset_file_logging() {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (const QtMessageHandler previous = state.previous.exchange(nullptr)) {
        qInstallMessageHandler(previous);
    }
    state.file.reset();
    state.clock = {};
    QLoggingCategory::setFilterRules(QString());
}

}  // namespace orvidane
