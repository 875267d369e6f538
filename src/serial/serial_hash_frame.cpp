#include "serial/serial_hash_frame.h"

#include "base/poll_interval.h"
#include "base/thread_name.h"
#include "base/whitespace.h"
#include "device/eto_serial_format.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvidane {
namespace {

Q_LOGGING_CATEGORY(lc, "serial_hash_frame")

using Clock = std::chrono::steady_clock;

// Pending text beyond this many characters is dropped: it is not a line the board would send.
constexpr int PENDING_CAP = 4096;
// Longest wait of the pump in the operating system before it looks at its halt flag again.
constexpr std::chrono::milliseconds PUMP_WAIT{50};
constexpr double PUMP_JOIN_SEC = 2.0;

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// Lengths count characters (code points), not UTF-16 units: a surrogate pair is one character.
qint64 character_count(const QString& text) {
    qint64 characters = text.size();
    for (int i = 1; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate()) {
            --characters;
        }
    }
    return characters;
}

// UTF-8 decoding of one chunk by itself. Each invalid or incomplete sequence (its longest valid
// start) becomes one U+FFFD, and a byte-order mark is an ordinary character. QString::fromUtf8
// differs on both: it drops a leading mark, which would let a line through the ASCII-only filter,
// and it replaces byte by byte, which would shift the character cap.
QString decode_chunk(const QByteArray& data) {
    QString text(data.size(), Qt::Uninitialized);  // never more UTF-16 units than bytes
    QChar* const begin = text.data();
    QChar* out = begin;
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    const auto* const end = in + data.size();
    while (in < end) {
        const uchar lead = *in;
        if (lead < 0x80) {
            *out++ = QChar(lead);
            ++in;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        uchar low = 0x80;  // range of the second byte; later bytes are always 0x80-0xBF
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        }
        int taken = 1;
        while (taken < length && in + taken < end && in[taken] >= low && in[taken] <= high) {
            code = (code << 6) | (in[taken] & 0x3F);
            ++taken;
            low = 0x80;
            high = 0xBF;
        }
        in += taken;
        if (taken < length || length == 0) {
            *out++ = QChar(QChar::ReplacementCharacter);
        } else if (QChar::requiresSurrogates(code)) {
            *out++ = QChar(QChar::highSurrogate(code));
            *out++ = QChar(QChar::lowSurrogate(code));
        } else {
            *out++ = QChar(char16_t(code));
        }
    }
    text.truncate(int(out - begin));
    return text;
}

// Where the last character of `bytes` begins when its UTF-8 sequence is not complete yet (a read
// ended inside it), else the size: the rest is decoded with the next read.
int complete_length(const QByteArray& bytes) {
    const int size = bytes.size();
    for (int back = 1; back <= 3 && back <= size; ++back) {
        const uchar byte = uchar(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: its lead is further back
        }
        if (byte < 0xC2 || byte > 0xF4) {
            return size;  // ASCII, or no lead byte at all: nothing to wait for
        }
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return length > back ? size - back : size;
    }
    return size;
}

}  // namespace

bool detail::should_queue_frame(const QString& text) {
    return !trim_whitespace(text).isEmpty() && is_acceptable_serial_frame(text);
}

void detail::queue_line(const QString& line, std::deque<QString>& out) {
    const QString candidate = trim_whitespace(line);
    if (detail::should_queue_frame(candidate)) {
        out.push_back(candidate);
    }
}

QString detail::extract_frames(const QString& buf, std::deque<QString>& out) {
    int start = 0;
    // Line pass: the earliest break wins, and CR LF is one break.
    for (int i = 0; i < buf.size(); ++i) {
        const QChar c = buf.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            continue;
        }
        detail::queue_line(buf.mid(start, i - start), out);
        if (c == QLatin1Char('\r') && i + 1 < buf.size() && buf.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        start = i + 1;
    }
    // Hash pass over what follows the last break: spans from one # to the next.
    for (;;) {
        const int open = buf.indexOf(QLatin1Char('#'), start);
        if (open < 0) {
            break;
        }
        start = open;
        const int close = buf.indexOf(QLatin1Char('#'), open + 1);
        if (close < 0) {
            break;
        }
        detail::queue_line(buf.mid(open, close - open + 1), out);
        start = close + 1;
    }
    return buf.mid(start);
}

void HashFrameBuffer::feed(const QByteArray& data) {
    if (data.isEmpty()) {
        return;
    }
    std::optional<qint64> resynced_after;
    {
        std::lock_guard guard(_lock);
        // A character that a read split (a name in UTF-8 arrives a byte at a time at low speeds) is
        // decoded whole with the next read, so its line is not taken for noise.
        QByteArray bytes = _undecoded + data;
        const int complete = complete_length(bytes);
        _undecoded = bytes.mid(complete);
        bytes.truncate(complete);
        QString decoded = decode_chunk(bytes);
        if (_dropped) {
            // After a cut the text resumes in the middle of a line, where a row cut just after its
            // minus sign would parse with the sign flipped: nothing is framed before the line's end.
            int at = 0;
            while (at < decoded.size() && decoded.at(at) != QLatin1Char('\r') &&
                   decoded.at(at) != QLatin1Char('\n') && decoded.at(at) != QLatin1Char('#')) {
                ++at;
            }
            *_dropped += character_count(decoded.left(at));
            if (at < decoded.size()) {
                resynced_after = _dropped;
                _dropped.reset();
            }
            decoded.remove(0, at);
        }
        _text = detail::extract_frames(_text + decoded, _frames);
        if (_text.size() > PENDING_CAP && character_count(_text) > PENDING_CAP) {
            _dropped = character_count(_text);
            _text.clear();
        }
        if (!_frames.empty()) {
            _cond.notify_all();
        }
    }
    if (resynced_after) {
        qCWarning(lc).noquote() << QStringLiteral(
                                       "Received text ran past %1 characters without a line end; dropped %2 "
                                       "characters up to the next line end or '#'")
                                       .arg(PENDING_CAP)
                                       .arg(*resynced_after);
    }
}

std::optional<QString> HashFrameBuffer::pop_frame_nowait() {
    std::lock_guard guard(_lock);
    if (_frames.empty()) {
        return std::nullopt;
    }
    QString frame = std::move(_frames.front());
    _frames.pop_front();
    return frame;
}

int HashFrameBuffer::pending_count() {
    std::lock_guard guard(_lock);
    return int(_frames.size());
}

std::optional<QString> HashFrameBuffer::wait_frame(std::function<bool()> should_stop,
                                                   std::optional<double> timeout_sec) {
    if (auto frame = pop_frame_nowait()) {
        return frame;
    }
    std::optional<Clock::time_point> deadline;
    if (timeout_sec) {
        deadline = Clock::now() + seconds(std::max(*timeout_sec, 0.0));
    }
    std::unique_lock guard(_lock);
    for (;;) {
        if (!_frames.empty()) {
            QString frame = std::move(_frames.front());
            _frames.pop_front();
            return frame;
        }
        if (should_stop && should_stop()) {
            return std::nullopt;
        }
        Clock::time_point wake = Clock::now() + seconds(WAIT_SLICE_SEC);
        if (deadline) {
            if (Clock::now() >= *deadline) {
                return std::nullopt;
            }
            wake = std::min(wake, *deadline);
        }
        // Woken by feed and by wake_waiters(); the slice bounds a stop test that nobody announces.
        _cond.wait_until(guard, wake);
    }
}

void HashFrameBuffer::clear() {
    std::lock_guard guard(_lock);
    _text.clear();
    _undecoded.clear();
    _frames.clear();
    _dropped.reset();
}

void HashFrameBuffer::wake_waiters() {
    // Taking the lock orders this wake after a waiter's stop test, so the wake is never lost.
    std::lock_guard guard(_lock);
    _cond.notify_all();
}

QString HashFrameBuffer::pending_text() {
    std::lock_guard guard(_lock);
    return _text;
}

SerialPumpThread::SerialPumpThread(std::shared_ptr<SerialPortIo> ser, std::shared_ptr<HashFrameBuffer> buffer,
                                   std::shared_ptr<std::atomic<bool>> stop_event,
                                   std::shared_ptr<std::mutex> io_lock)
    : _ser(std::move(ser)),
      _buffer(std::move(buffer)),
      _stop_event(std::move(stop_event)),
      _io_lock(std::move(io_lock)) {}

SerialPumpThread::~SerialPumpThread() {
    std::lock_guard guard(_thread_lock);
    if (_thread.joinable()) {
        _thread.join();
    }
}

void SerialPumpThread::start() {
    std::lock_guard guard(_thread_lock);
    {
        std::lock_guard state_guard(_state->lock);
        _state->running = true;
    }
    _thread = std::thread([ser = _ser, buffer = _buffer, stop = _stop_event, io = _io_lock, state = _state] {
        _run(ser, buffer, stop, io);
        std::lock_guard state_guard(state->lock);
        state->running = false;
        state->ended_cond.notify_all();
    });
}

bool SerialPumpThread::is_alive() {
    std::lock_guard guard(_state->lock);
    return _state->running;
}

bool SerialPumpThread::join(double timeout_sec) {
    {
        std::unique_lock guard(_state->lock);
        if (!_state->ended_cond.wait_for(guard, seconds(timeout_sec), [this] { return !_state->running; })) {
            return false;
        }
    }
    std::lock_guard guard(_thread_lock);
    if (_thread.joinable()) {
        _thread.join();
    }
    return true;
}

void SerialPumpThread::_run(std::shared_ptr<SerialPortIo> ser, std::shared_ptr<HashFrameBuffer> buffer,
                            std::shared_ptr<std::atomic<bool>> stop_event,
                            std::shared_ptr<std::mutex> io_lock) {
    set_current_thread_name("SerialRxPump");
    try {
        while (!*stop_event) {
            // Wait in the operating system, not holding the port lock, so an idle port costs no
            // processor time and a poll write never waits behind the pump.
            if (!ser->wait_readable(PUMP_WAIT)) {
                continue;
            }
            QByteArray chunk;
            {
                std::lock_guard guard(*io_lock);
                qint64 waiting = ser->bytes_waiting();
                if (waiting == 0) {
                    // Readable with nothing counted: a read surfaces a pending error.
                    chunk = ser->read(1);
                }
                while (waiting > 0) {
                    chunk += ser->read(std::min(waiting, MAX_READ_CHUNK));
                    waiting = *stop_event ? 0 : ser->bytes_waiting();
                }
            }
            buffer->feed(chunk);
        }
    } catch (const std::exception& error) {
        // The session is not told: the next poll write fails, or the silence watchdog restarts the
        // link. An end caused by the session's own stop is no failure.
        if (!*stop_event) {
            qCWarning(lc).noquote() << "receive pump ended:" << error.what();
        }
    }
}

SerialHandshakeSession::SerialHandshakeSession(std::shared_ptr<SerialPortIo> ser) : _ser(std::move(ser)) {}

SerialHandshakeSession::~SerialHandshakeSession() {
    *_pump_halt = true;
    _buffer->wake_waiters();
    // The members' destructors join the pumps.
}

void SerialHandshakeSession::start() {
    std::lock_guard guard(_pump_lock);
    if (_pump && _pump->is_alive()) {
        return;
    }
    *_pump_halt = false;
    _buffer->clear();
    try {
        _ser->discard_input();
    } catch (const SerialPortError& error) {
        qCDebug(lc) << "could not discard pending input:" << error.what();
    }
    _pump = std::make_shared<SerialPumpThread>(_ser, _buffer, _pump_halt, _io_lock);
    _pump->start();
}

void SerialHandshakeSession::stop() {
    *_pump_halt = true;
    // After the halt flag, so the pump takes the cancelled wait for the stop it is.
    _ser->cancel();
    _buffer->wake_waiters();
    std::shared_ptr<SerialPumpThread> pump;
    {
        std::lock_guard guard(_pump_lock);
        pump = _pump;
    }
    if (!pump) {
        return;
    }
    const bool ended = pump->join(PUMP_JOIN_SEC);
    if (!ended) {
        qCWarning(lc) << "receive pump did not end in time; it ends when the port is closed";
    }
    std::lock_guard guard(_pump_lock);
    if (_pump == pump) {
        if (!ended) {
            _forgotten.push_back(pump);
        }
        _pump.reset();
    }
}

void SerialHandshakeSession::write_ok(const QByteArray& payload) {
    const SerialPortIo::Deadline deadline = Clock::now() + seconds(POLL_WRITE_TIMEOUT_SEC);
    std::lock_guard guard(*_io_lock);
    _ser->write(payload, deadline);
    _ser->flush(deadline);
}

std::optional<QString> SerialHandshakeSession::wait_next_frame(std::function<bool()> should_stop,
                                                               std::optional<double> timeout_sec) {
    return _buffer->wait_frame([this, should_stop] { return _stopped(should_stop); }, timeout_sec);
}

void SerialHandshakeSession::run_continuous_ok(const QByteArray& payload, std::function<bool()> should_stop,
                                               std::function<void(const QString&)> on_line,
                                               std::optional<double> ok_repeat_sec) {
    const double idle_wait = ok_repeat_sec ? clamp_poll_interval(*ok_repeat_sec) : DEFAULT_OK_WAIT_SEC;
    const double ack_retry = std::min(idle_wait, MCU_ACK_TIMEOUT_SEC);

    while (!_stopped(should_stop)) {
        write_ok(payload);
        const std::optional<QString> frame = wait_next_frame(should_stop, ack_retry);
        if (!frame) {
            continue;
        }
        _hand_on(on_line, *frame);
        // Lines that are already here each get a poll of their own, so the board is never left
        // waiting for the acknowledgement of a line that has been received.
        while (!_stopped(should_stop) && _buffer->pending_count() > 0) {
            write_ok(payload);
            const std::optional<QString> next = wait_next_frame(should_stop, BACKLOG_OK_WAIT_SEC);
            if (!next) {
                break;
            }
            _hand_on(on_line, *next);
        }
    }
}

bool SerialHandshakeSession::_stopped(const std::function<bool()>& should_stop) const {
    return *_pump_halt || (should_stop && should_stop());
}

void SerialHandshakeSession::_hand_on(const std::function<void(const QString&)>& on_line,
                                      const QString& frame) {
    try {
        on_line(frame);
    } catch (const std::exception& error) {
        qCWarning(lc) << "line handler failed:" << error.what();
    }
}

}  // namespace orvidane
