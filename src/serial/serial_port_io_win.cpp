/*
 * Adapts win32::SerialPort to the SerialPortIo interface, converting names, counts and buffers on
 * the way through. The calls that open the port or move data run inside guarded(), which turns a
 * win32::SerialError into a SerialPortError; is_open(), cancel() and close() go straight to the
 * port. No state is kept besides the port itself.
 */
#include "serial/serial_port_io.h"
#include "serial/serial_port_win32.h"

namespace orvidane {
namespace {

// The Win32 port with Qt's byte arrays; its failures become SerialPortError with the same text.
class WinSerialPort final : public SerialPortIo {
public:
    void open(const QString& name, int baud) override {
        guarded([&] { port_.open(name.toStdWString(), baud); });
    }

    bool is_open() const override { return port_.is_open(); }

    qint64 bytes_waiting() override {
        return guarded([&] { return qint64(port_.bytes_waiting()); });
    }

    QByteArray read(qint64 max) override {
        return guarded([&] {
            // A negative max becomes 0. The array can start uninitialized because truncate() keeps
            // only the bytes the port reports: max 64 with 5 bytes received gives an array of 5.
            QByteArray data(int(qMax<qint64>(max, 0)), Qt::Uninitialized);
            data.truncate(int(port_.read(data.data(), std::size_t(data.size()))));
            return data;
        });
    }

    void write(const QByteArray& bytes, Deadline deadline) override {
        guarded([&] { port_.write(bytes.constData(), std::size_t(bytes.size()), deadline); });
    }

    void flush(Deadline deadline) override {
        guarded([&] { port_.flush(deadline); });
    }

    void discard_input() override {
        guarded([&] { port_.discard_input(); });
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        return guarded([&] { return port_.wait_readable(timeout); });
    }

    void cancel() override { port_.cancel(); }

    void close() override { port_.close(); }

private:
    // The return type follows the action, so one wrapper serves calls with and without a result.
    // Only the text is carried over, not the SerialFault; exceptions of other types pass through.
    template <typename Action>
    static auto guarded(Action action) -> decltype(action()) {
        try {
            return action();
        } catch (const win32::SerialError& error) {
            throw SerialPortError(error.what());
        }
    }

    win32::SerialPort port_;
};

}  // namespace

std::unique_ptr<SerialPortIo> make_serial_port_io() { return std::make_unique<WinSerialPort>(); }

QString default_serial_port_name() { return QStringLiteral("COM4"); }

// Every COM port Windows can open is in the port list, so there is no other name to honour.
bool serial_port_device_exists(const QString&) { return false; }

}  // namespace orvidane
