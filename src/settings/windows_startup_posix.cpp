#include "base/durable_file.h"
#include "settings/windows_startup.h"

#include <QDir>
#include <QFile>

namespace orvidane {

namespace {

const char ENTRY_FILE[] = "orvidane.desktop";

// $XDG_CONFIG_HOME/autostart, where desktop sessions look for programs to start at log-in.
QString autostart_dir() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    QString config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config_home.isEmpty() || !QDir::isAbsolutePath(config_home)) {
        config_home = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    }
    return QDir(config_home).filePath(QStringLiteral("autostart"));
}

QString entry_path() { return QDir(autostart_dir()).filePath(QLatin1String(ENTRY_FILE)); }

// The command as the value of Exec: "%" is a field code there, and the value itself is a string
// whose backslashes and control characters are escaped once more.
QString exec_value(const QString& command) {
    QString value;
    for (const QChar c : command) {
        switch (c.unicode()) {
            case '%':
                value += QLatin1String("%%");
                break;
            case '\\':
                value += QLatin1String("\\\\");
                break;
            case '\n':
                value += QLatin1String("\\n");
                break;
            case '\t':
                value += QLatin1String("\\t");
                break;
            case '\r':
                value += QLatin1String("\\r");
                break;
            default:
                value += c;
        }
    }
    return value;
}

}  // namespace

QString quote_startup_argument(const QString& path) {
    // Inside double quotes the Desktop Entry rules reserve ", `, $ and \.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

void write_autostart_entry(const QString& command) {
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=%1\n"
                              "Exec=%2\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(APP_KEY_NAME, exec_value(command));
    // Unlike the Run key on Windows, the autostart directory is created on demand, as desktop
    // sessions expect of every program.
    try {
        write_file_atomically(entry_path(), entry.toUtf8());
    } catch (const FileSystemError& error) {
        throw AutostartError(error.what());
    }
}

void remove_autostart_entry() { QFile::remove(entry_path()); }

}  // namespace orvidane
