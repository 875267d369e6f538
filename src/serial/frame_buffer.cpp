#include "serial/frame_buffer.h"

#include "base/utf8.h"
#include "base/whitespace.h"
#include "device/eto_serial_format.h"

#include <QLoggingCategory>

#include <algorithm>

namespace orvidane {
namespace {

Q_LOGGING_CATEGORY(lc, "frame_buffer")

using Clock = std::chrono::steady_clock;

// Pending text beyond this many characters is dropped: it is not a line the board would send.
constexpr int PENDING_CAP = 4096;
// Longest single sleep of a frame waiter: the stop test and the deadline are looked at again after
// it even when nobody wakes the waiter.
constexpr std::chrono::milliseconds WAIT_SLICE{50};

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
        const Utf8Step step = next_utf8(in, end);
        in += step.length;
        if (!step.valid) {
            *out++ = QChar(QChar::ReplacementCharacter);
        } else if (QChar::requiresSurrogates(step.code)) {
            *out++ = QChar(QChar::highSurrogate(step.code));
            *out++ = QChar(QChar::lowSurrogate(step.code));
        } else {
            *out++ = QChar(char16_t(step.code));
        }
    }
    text.truncate(int(out - begin));
    return text;
}

bool should_queue_frame(const QString& text) {
    return !trim_whitespace(text).isEmpty() && is_acceptable_serial_frame(text);
}

void queue_line(const QString& line, std::deque<QString>& out) {
    const QString candidate = trim_whitespace(line);
    if (should_queue_frame(candidate)) {
        out.push_back(candidate);
    }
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
        // ASCII, or no lead byte at all: nothing to wait for.
        const int length = utf8_length(byte);
        return length > back ? size - back : size;
    }
    return size;
}

QString extract_frames(const QString& buf, std::deque<QString>& out) {
    int start = 0;
    // Line pass: the earliest break wins, and CR LF is one break.
    for (int i = 0; i < buf.size(); ++i) {
        const QChar c = buf.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            continue;
        }
        queue_line(buf.mid(start, i - start), out);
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
        queue_line(buf.mid(open, close - open + 1), out);
        start = close + 1;
    }
    return buf.mid(start);
}

}  // namespace

void HashFrameBuffer::feed(const QByteArray& data) {
    if (data.isEmpty()) {
        return;
    }
    std::optional<qint64> resynced_after;
    {
        std::lock_guard guard(lock_);
        // A character that a read split (a name in UTF-8 arrives a byte at a time at low speeds) is
        // decoded whole with the next read, so its line is not taken for noise.
        QByteArray bytes = undecoded_ + data;
        const int complete = complete_length(bytes);
        undecoded_ = bytes.mid(complete);
        bytes.truncate(complete);
        QString decoded = decode_chunk(bytes);
        if (dropped_) {
            // After a cut the text resumes in the middle of a line, where a row cut just after its
            // minus sign would parse with the sign flipped: nothing is framed before the line's end.
            int at = 0;
            while (at < decoded.size() && decoded.at(at) != QLatin1Char('\r') &&
                   decoded.at(at) != QLatin1Char('\n') && decoded.at(at) != QLatin1Char('#')) {
                ++at;
            }
            *dropped_ += character_count(decoded.left(at));
            if (at < decoded.size()) {
                resynced_after = dropped_;
                dropped_.reset();
            }
            decoded.remove(0, at);
        }
        text_ = extract_frames(text_ + decoded, frames_);
        if (text_.size() > PENDING_CAP && character_count(text_) > PENDING_CAP) {
            dropped_ = character_count(text_);
            text_.clear();
        }
        if (!frames_.empty()) {
            cond_.notify_all();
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

std::optional<QString> HashFrameBuffer::try_pop_frame() {
    std::lock_guard guard(lock_);
    return pop_locked();
}

std::optional<QString> HashFrameBuffer::pop_locked() {
    if (frames_.empty()) {
        return std::nullopt;
    }
    QString frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

int HashFrameBuffer::pending_count() {
    std::lock_guard guard(lock_);
    return int(frames_.size());
}

// By value: the frame buffer's published signature.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::optional<QString> HashFrameBuffer::wait_frame(std::function<bool()> should_stop,
                                                   std::optional<std::chrono::nanoseconds> timeout) {
    std::optional<Clock::time_point> deadline;
    if (timeout) {
        deadline = Clock::now() + std::max(*timeout, std::chrono::nanoseconds::zero());
    }
    std::unique_lock guard(lock_);
    for (;;) {
        if (std::optional<QString> frame = pop_locked()) {
            return frame;
        }
        if (should_stop && should_stop()) {
            return std::nullopt;
        }
        Clock::time_point wake = Clock::now() + WAIT_SLICE;
        if (deadline) {
            if (Clock::now() >= *deadline) {
                return std::nullopt;
            }
            wake = std::min(wake, *deadline);
        }
        // Woken by feed and by wake_waiters(); the slice bounds a stop test that nobody announces.
        cond_.wait_until(guard, wake);
    }
}

void HashFrameBuffer::clear() {
    std::lock_guard guard(lock_);
    text_.clear();
    undecoded_.clear();
    frames_.clear();
    dropped_.reset();
}

void HashFrameBuffer::wake_waiters() {
    // Taking the lock orders this wake after a waiter's stop test, so the wake is never lost.
    std::lock_guard guard(lock_);
    cond_.notify_all();
}

QString HashFrameBuffer::pending_text() {
    std::lock_guard guard(lock_);
    return text_;
}

}  // namespace orvidane
