// Feeds the frame buffer arbitrary bytes in arbitrary chunks and checks, after every feed, what the
// consumer relies on: no line break left pending, pending text either free of '#' or one frame
// start, at most 4096 characters pending, and only accepted, trimmed, non-empty frames queued.

#include "device/eto_serial_format.h"
#include "serial/frame_buffer.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orvidane;

namespace {

[[noreturn]] void fail(const char* what, const QString& text) {
    std::fprintf(stderr, "invariant broken: %s\ntext (UTF-8): %s\n", what, text.toUtf8().constData());
    std::abort();
}

void check_pending(const QString& pending) {
    if (pending.contains(QLatin1Char('\r')) || pending.contains(QLatin1Char('\n'))) {
        fail("no CR or LF pending", pending);
    }
    const int hash = pending.indexOf(QLatin1Char('#'));
    if (hash > 0 || (hash == 0 && pending.indexOf(QLatin1Char('#'), 1) >= 0)) {
        fail("pending text holds no '#' or starts with the only one", pending);
    }
    if (pending.toUcs4().size() > 4096) {
        fail("at most 4096 characters pending", pending);
    }
}

void check_frame(const QString& frame) {
    if (frame.isEmpty()) {
        fail("frames are never empty", frame);
    }
    if (!is_acceptable_serial_frame(frame)) {
        fail("every queued frame passes the acceptance filter", frame);
    }
    if (normalize_mcu_line(frame).isEmpty()) {
        fail("every frame gives a device line", frame);
    }
}

}  // namespace

// The first byte of each chunk gives its length (0-255), the bytes after it its content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HashFrameBuffer buffer;
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        buffer.feed(QByteArray(reinterpret_cast<const char*>(data + at), int(take)));
        at += take;
        check_pending(buffer.pending_text());
        while (const std::optional<QString> frame = buffer.try_pop_frame()) {
            check_frame(*frame);
        }
    }
    return 0;
}
