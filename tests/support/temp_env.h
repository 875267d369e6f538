#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>

namespace orvidane::test {

// Points LOCALAPPDATA, HOME and the XDG directories at a fresh temporary directory for the
// life of the object, so a test never touches the user's files; restores them afterwards.
class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    // The temporary directory itself.
    QString root() const { return dir_.path(); }
    // A path below it.
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    // The default data root the program computes under this environment.
    QString data_root() const;

    // Sets (or, with nullopt, unsets) a variable until the object ends.
    void set(const char* name, const std::optional<QByteArray>& value);

private:
    QTemporaryDir dir_;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// Reads a whole file; empty when it cannot be read.
QByteArray read_file(const QString& path);
// Writes a whole file, creating missing directories; fails the test when it cannot.
void write_file(const QString& path, const QByteArray& bytes);

}  // namespace orvidane::test
