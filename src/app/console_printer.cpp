#include "app/console_printer.h"

#include "app/console_printer_p.h"
#include "base/thread_name.h"
#include "settings/app_paths.h"

#include <QFile>
#include <QTextCodec>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace orvidane {

namespace {

// Unbounded, many producers, one consumer.
class TextQueue {
public:
    void put(const QString& text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(text);
        }
        ready_.notify_one();
    }

    QString take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !texts_.empty(); });
        QString text = texts_.front();
        texts_.pop_front();
        return text;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<QString> texts_;
};

struct EchoState {
    std::mutex start_lock;  // serialises only the start of the thread
    bool started = false;
    TextQueue queue;
    std::mutex sink_lock;
    std::function<void(const QString&)> sink;
};

EchoState& echo_state() {
    // Never destroyed: the detached echo thread uses it until the process ends.
    static EchoState* const state = new EchoState;
    return *state;
}

void echo_loop() {
    set_current_thread_name("ConsoleEcho");
    EchoState& echo = echo_state();
    for (;;) {
        const QString text = echo.queue.take();
        std::function<void(const QString&)> sink;
        {
            std::lock_guard<std::mutex> lock(echo.sink_lock);
            sink = echo.sink;
        }
        if (sink) {
            sink(text);
        } else {
            detail::write_console_text(text);
        }
    }
}

}  // namespace

void detail::write_console_text(const QString& text) {
    QTextCodec* const codec = QTextCodec::codecForLocale();
    if (codec->canEncode(text)) {
        const QByteArray bytes = codec->fromUnicode(text) + '\n';
        if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) ==
                static_cast<size_t>(bytes.size()) &&
            std::fflush(stdout) == 0) {
            return;
        }
    }
    std::fflush(stdout);
    std::clearerr(stdout);
    QFile raw;
    if (raw.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered,
                 QFileDevice::DontCloseHandle)) {
        // A failure here drops the text: the echo is a convenience and must never stop the reader.
        raw.write(text.toUtf8() + '\n');
    }
}

void start_console_echo() {
    if (is_installed_build()) {
        return;
    }
    EchoState& echo = echo_state();
    std::lock_guard<std::mutex> lock(echo.start_lock);
    if (echo.started) {
        return;
    }
    // Detached on purpose: the echo lives as long as the process, and whatever is still queued at
    // exit is not worth delaying the exit for.
    std::thread(&echo_loop).detach();
    echo.started = true;
}

void enqueue_console_line(const QString& line) {
    if (line.isEmpty() || is_installed_build()) {
        return;
    }
    start_console_echo();
    echo_state().queue.put(line);
}

void detail::set_console_sink(std::function<void(const QString&)> sink) {
    EchoState& echo = echo_state();
    std::lock_guard<std::mutex> lock(echo.sink_lock);
    echo.sink = std::move(sink);
}

}  // namespace orvidane
