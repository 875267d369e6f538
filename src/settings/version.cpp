/*
 * Finds the application's version by trying the installed resource directory, when there is one,
 * before the source tree's. read_version moves to the next candidate when a file cannot be opened,
 * decoded or is blank, so a bad file never stops the program from starting with some version. The
 * result is stored in APP_VERSION during static initialization.
 */
#include "settings/version.h"

#include "base/whitespace.h"
#include "build_info.h"
#include "settings/app_paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>

namespace orvidane {

namespace {

const char VERSION_FILE[] = "VERSION";
const char FALLBACK_VERSION[] = "0.0.0";
// Every character that ends a line of text, not only CR and LF.
const QRegularExpression LINE_BREAK(
    QStringLiteral("[\\n\\r\\x0b\\x0c\\x1c\\x1d\\x1e\\x{85}\\x{2028}\\x{2029}]"));

std::optional<QString> decode_utf8(const QByteArray& bytes) {
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a sequence cut off at the end of the file, such as a lone 0xC3, which
    // is not counted as invalid.
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

QStringList version_candidates() {
    QStringList candidates;
    if (const auto installed = detail::installed_resource_dir(application_executable())) {
        candidates << QDir(*installed).filePath(QString::fromLatin1(VERSION_FILE));
    }
    candidates << QDir(QString::fromUtf8(build_info::SOURCE_RESOURCES_DIR))
                      .filePath(QString::fromLatin1(VERSION_FILE));
    return candidates;
}

QString read_version(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        QFile file(candidate);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const std::optional<QString> text = decode_utf8(file.readAll());
        if (!text) {
            continue;
        }
        const QString trimmed = trim_whitespace(*text);
        if (trimmed.isEmpty()) {
            continue;
        }
        // Leading blank lines are already trimmed, so the first break ends the first non-blank
        // line: "\n1.4.2 \nnotes" gives "1.4.2", the second trim dropping the space before the
        // break.
        const int end = trimmed.indexOf(LINE_BREAK);
        return trim_whitespace(end < 0 ? trimmed : trimmed.left(end));
    }
    return QString::fromLatin1(FALLBACK_VERSION);
}

// Must stay below LINE_BREAK: objects in one file are initialized in order, and read_version uses
// that expression.
const QString APP_VERSION = read_version(version_candidates());

}  // namespace orvidane
