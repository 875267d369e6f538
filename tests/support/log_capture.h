#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <vector>

namespace orvidane::test {

// Records what is logged, from any thread, while it lives, and passes it on. One at a time.
class LogCapture {
public:
    struct Record {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(QtMsgType type, const char* category, const QString& text) const;
    int count(QtMsgType type, const char* category, const QString& text) const;
    bool starts_with(QtMsgType type, const char* category, const QString& text) const;
    // Every record of one level and category.
    std::vector<QString> texts(QtMsgType type, const char* category) const;
    // Every record of one category, whatever its level.
    std::vector<QString> texts(const char* category) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    static inline LogCapture* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace orvidane::test
