/*
 * Records Qt log messages while a LogCapture object lives, so that tests can ask what was logged.
 * The constructor puts a static handler in front of the current one; the handler stores each
 * message in the live object and passes it on. Queries copy the matching texts under the mutex and
 * compare them afterwards, so messages may arrive from other threads meanwhile.
 */
#include "support/log_capture.h"

#include <algorithm>

namespace orvidane::test {

LogCapture::LogCapture() {
    // Set before the handler goes in, so that its first message already finds its target.
    current_ = this;
    previous_ = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
    // The old handler returns before current_ is cleared. There is one current_, so captures are
    // used one after another, not nested.
    qInstallMessageHandler(previous_);
    current_ = nullptr;
}

bool LogCapture::contains(QtMsgType type, const char* category, const QString& text) const {
    return count(type, category, text) > 0;
}

int LogCapture::count(QtMsgType type, const char* category, const QString& text) const {
    const std::vector<QString> all = texts(type, category);
    // Counts exact matches of the whole text; starts_with is there for messages with a varying
    // end.
    return int(std::count(all.begin(), all.end(), text));
}

bool LogCapture::starts_with(QtMsgType type, const char* category, const QString& text) const {
    const std::vector<QString> all = texts(type, category);
    return std::any_of(all.begin(), all.end(), [&](const QString& t) { return t.startsWith(text); });
}

std::vector<QString> LogCapture::texts(QtMsgType type, const char* category) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QString> found;
    for (const Record& r : records_) {
        if (r.type == type && r.category == QLatin1String(category)) {
            found.push_back(r.text);
        }
    }
    return found;
}

std::vector<QString> LogCapture::texts(const char* category) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QString> found;
    for (const Record& r : records_) {
        if (r.category == QLatin1String(category)) {
            found.push_back(r.text);
        }
    }
    return found;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (current_ != nullptr) {
        const std::lock_guard<std::mutex> lock(current_->mutex_);
        current_->records_.push_back({type, QString::fromLatin1(context.category), text});
    }
    // Runs after the lock is released, so captured messages still reach the usual output without
    // holding up queries.
    if (previous_ != nullptr) {
        previous_(type, context, text);
    }
}

}  // namespace orvidane::test
