/*
 * Checks a downloaded installer with osslsigncode and starts it as a process independent of this
 * one. verify_installer_signature reads the tool's printed output, and a file counts as accepted
 * only if the tool succeeded and the one signer's common name equals the configured publisher. On
 * rejection the file is deleted and an exception carries the reason. start_installer_process does
 * no checking itself, so verification has to come first; it forks twice and learns through a pipe
 * whether the exec worked.
 */
#include "base/os_error.h"
#include "update/updater.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvidane {

namespace {

const int VERIFY_TIMEOUT_MS = 120000;

// Picks the most specific reason first: no signature, then a changed file, then the first error
// line, then a general text. Only the wording depends on this, as the caller has already decided
// to reject.
QString failure_reason(const QStringList& lines) {
    if (lines.contains(QLatin1String("No signature found"))) {
        return QStringLiteral("The installer is not signed");
    }
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("MISMATCH"))) {
            return QStringLiteral(
                "The installer does not match its signature (it was changed after signing)");
        }
    }
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("Error: "))) {
            return QStringLiteral("The installer's signing certificate is not trusted: %1").arg(line.mid(7));
        }
    }
    return QStringLiteral("The installer's signature is not valid");
}

// The common name of the one signer listed under "Signer's certificate:". osslsigncode prints the
// subject in OpenSSL's one-line form (/C=GB/O=.../CN=...); anything unexpected gives no name.
std::optional<QString> signer_common_name(const QStringList& lines) {
    // Matches a whole line, which works because the caller has trimmed each one.
    const int section = lines.indexOf(QStringLiteral("Signer's certificate:"));
    if (section < 0) {
        return std::nullopt;
    }
    int signers = 0;
    QStringList subjects;
    // The section ends at the first blank line, so certificates listed further down are not
    // counted as signers.
    for (int i = section + 1; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        if (lines.at(i).startsWith(QLatin1String("Signer #"))) {
            ++signers;
        } else if (lines.at(i).startsWith(QLatin1String("Subject: "))) {
            subjects << lines.at(i).mid(9);
        }
    }
    if (signers != 1 || subjects.size() != 1 || !subjects.first().startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    // Splits at a slash only where a name and "=" follow, so a slash inside a value survives:
    // "C=GB/O=A/B Ltd/CN=Example" gives "C=GB", "O=A/B Ltd" and "CN=Example".
    static const QRegularExpression attribute_start(QStringLiteral("/(?=[A-Za-z][A-Za-z0-9.]*=)"));
    QStringList names;
    for (const QString& attribute : subjects.first().mid(1).split(attribute_start)) {
        if (attribute.startsWith(QLatin1String("CN="))) {
            names << attribute.mid(3);
        }
    }
    // With no common name, or with two, the signer is ambiguous and gets no name.
    if (names.size() != 1) {
        return std::nullopt;
    }
    return names.first();
}

// Empty when the file carries a valid signature of the publisher through a trusted chain.
QString signature_problem(const QString& path, const UpdaterOptions& options) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
    if (tool.isEmpty()) {
        return QStringLiteral("Cannot verify the installer's signature: osslsigncode is not installed");
    }
    // Index 0 is the primary signature, the one Windows itself checks.
    QStringList arguments{QStringLiteral("verify"), QStringLiteral("-index"), QStringLiteral("0"),
                          QStringLiteral("-in"), path};
    if (!options.signature_ca_file.isEmpty()) {
        arguments << QStringLiteral("-CAfile") << options.signature_ca_file;
    }
    QProcess process;
    // Both output streams land in one text, so the checks below find a line whichever stream it
    // was printed on.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    if (!process.waitForStarted()) {
        return QStringLiteral("Cannot verify the installer's signature: %1").arg(process.errorString());
    }
    // Two minutes at most. After kill() the second wait lets the process end before the QProcess
    // object is destroyed.
    if (!process.waitForFinished(VERIFY_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("Cannot verify the installer's signature: osslsigncode did not finish");
    }
    QStringList lines;
    for (const QString& line : QString::fromUtf8(process.readAll()).split(QLatin1Char('\n'))) {
        lines << line.trimmed();
    }
    // The output's final newline leaves an empty last entry, which would make the test for a
    // closing "Succeeded" fail.
    while (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    // All the signs must agree: a normal exit, code 0, the "ok" line and "Succeeded" as the last
    // line.
    const bool verified = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                          lines.contains(QLatin1String("Signature verification: ok")) && !lines.isEmpty() &&
                          lines.last() == QLatin1String("Succeeded");
    if (!verified) {
        return failure_reason(lines);
    }
    const std::optional<QString> signer = signer_common_name(lines);
    if (!signer) {
        return QStringLiteral("The installer's signer could not be read from its signature");
    }
    // An exact, case-sensitive comparison; a name that merely contains the publisher's is refused.
    if (*signer != options.publisher) {
        return QStringLiteral("The installer is signed by \"%1\", not by \"%2\"")
            .arg(*signer, options.publisher);
    }
    return QString();
}

void close_quietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::runtime_error start_error(const QString& path, int error) {
    return std::runtime_error(QStringLiteral("Cannot start %1: %2")
                                  .arg(path, os_error_text(static_cast<unsigned long>(error)))
                                  .toStdString());
}

// Moves a descriptor clear of 0-2, which the grandchild overwrites with /dev/null (a process started
// with a standard descriptor closed gets that number for its next open).
int clear_of_standard(int fd) {
    // A failed open arrives here as a negative number and is passed through for the caller to
    // test.
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    // The copy gets the lowest free number from 3 up and is close-on-exec like the original.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// In the grandchild: close every descriptor from 3 up except keep, whether or not it is close-on-exec.
void close_inherited(int keep, long max_fd) {
    // With keep at 5 this closes 3 to 4 and then 6 upwards. With keep at 3 the first range would
    // run from 3 to 2, which the call rejects, so it is left out.
    const bool ranges_closed = (keep == 3 || ::close_range(3, static_cast<unsigned>(keep - 1), 0) == 0) &&
                               ::close_range(static_cast<unsigned>(keep + 1), UINT_MAX, 0) == 0;
    if (ranges_closed) {
        return;
    }
    // Used where close_range fails, for instance on a kernel without it; max_fd itself is not
    // included.
    for (long fd = 3; fd < max_fd; ++fd) {
        if (fd != keep) {
            ::close(static_cast<int>(fd));
        }
    }
}

}  // namespace

void verify_installer_signature(const QString& path, const UpdaterOptions& options) {
    const QString problem = signature_problem(path, options);
    if (problem.isEmpty()) {
        qCInfo(lc_updater, "Installer signature verified (signer %s)", qUtf8Printable(options.publisher));
        return;
    }
    QFile::remove(path);
    qCWarning(lc_updater, "Installer rejected and deleted: %s", qUtf8Printable(problem));
    throw std::runtime_error(problem.toStdString());
}

// Started through an intermediate child that exits at once, so the installer is nobody's zombie and
// outlives us; only /dev/null is passed on, as standard input and output.
void detail::start_installer_process(const QString& path) {
    // The name, argument list and descriptor limit are prepared before the fork, because the child
    // of a program with several threads may only call async-signal-safe functions until exec.
    const QByteArray file = QFile::encodeName(path);
    char* const argv[] = {const_cast<char*>(file.constData()), nullptr};
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const long max_fd = open_max > 0 ? open_max : 1024;
    const int null_fd = clear_of_standard(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // Starting at -1 lets the error path tell descriptors that were never opened and leave them
    // alone.
    int report[2] = {-1, -1};
    if (null_fd >= 0 && ::pipe2(report, O_CLOEXEC) == 0) {
        report[0] = clear_of_standard(report[0]);
        report[1] = clear_of_standard(report[1]);
    }
    if (null_fd < 0 || report[0] < 0 || report[1] < 0) {
        const int error = errno;
        close_quietly(null_fd);
        close_quietly(report[0]);
        close_quietly(report[1]);
        throw start_error(path, error);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            // The pipe's write end stays open to report a failed exec. The copies on 0 to 2
            // survive the exec, since dup2 does not carry over the close-on-exec flag.
            close_inherited(report[1], max_fd);
            ::execve(argv[0], argv, environ);
        }
        // The intermediate child leaves through _exit, so the parent's exit handlers and buffered
        // output are not run a second time.
        if (grandchild > 0) {
            ::_exit(0);
        }
        // The second fork or the exec failed: its errno goes back through the pipe.
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    // Saved before the closes below can change errno. The parent must also drop its own write end,
    // or the read further down would never see the end of the pipe.
    const int fork_error = errno;
    ::close(report[1]);
    ::close(null_fd);
    int error = child < 0 ? fork_error : 0;
    if (child > 0) {
        int status = 0;
        // Collects the intermediate child so it leaves no zombie; a signal only restarts the wait.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // The pipe closes unread when exec succeeds.
        ssize_t got = 0;
        while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        // Anything but a whole errno value, such as the 0 bytes of a pipe closed by exec, counts
        // as a successful start.
        if (got != static_cast<ssize_t>(sizeof error)) {
            error = 0;
        }
    }
    ::close(report[0]);
    if (error != 0) {
        throw start_error(path, error);
    }
}

}  // namespace orvidane
