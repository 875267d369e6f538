/*
 * Gives a test its own environment and small file helpers. The constructor redirects the variables
 * that lead to the user's directories through set(), which notes the former value before it
 * changes one. The destructor plays those notes back, so changes a test makes through set() are
 * undone as well.
 */
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvidane::test {

TempEnv::TempEnv() {
    if (!dir_.isValid()) {
        ADD_FAILURE() << "cannot create a temporary directory";
        return;
    }
    set("LOCALAPPDATA", path(QStringLiteral("localappdata")).toUtf8());
    set("HOME", path(QStringLiteral("home")).toUtf8());
    set("XDG_CONFIG_HOME", path(QStringLiteral("xdg-config")).toUtf8());
    set("XDG_DATA_HOME", path(QStringLiteral("xdg-data")).toUtf8());
}

TempEnv::~TempEnv() {
    // Restore in reverse order, so a variable set twice gets its first saved value back.
    for (auto it = saved_.crbegin(); it != saved_.crend(); ++it) {
        if (it->second) {
            qputenv(it->first.constData(), *it->second);
        } else {
            qunsetenv(it->first.constData());
        }
    }
}

QString TempEnv::data_root() const {
    return QDir(path(QStringLiteral("localappdata"))).filePath(QStringLiteral("Orvidane"));
}

void TempEnv::set(const char* name, const std::optional<QByteArray>& value) {
    // A variable that was not set is noted as nullopt, which differs from one set to an empty
    // value; the destructor then unsets it instead of leaving it empty.
    saved_.append({QByteArray(name), qEnvironmentVariableIsSet(name)
                                         ? std::optional<QByteArray>(qgetenv(name))
                                         : std::nullopt});
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
    // The ASSERT macros leave this function at the first failure, but the calling test runs on.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

}  // namespace orvidane::test
