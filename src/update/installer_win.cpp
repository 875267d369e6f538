#include "base/os_error.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

#include <map>
#include <mutex>
#include <softpub.h>
#include <stdexcept>
#include <string>
#include <vector>
#include <wincrypt.h>
#include <wintrust.h>

namespace orvidane {

namespace {

// Verified installers stay open, sharing read only, until they have been started, so nobody can
// replace the file between the check and the start.
std::mutex _held_mutex;
std::map<std::wstring, HANDLE> _held_files;

std::wstring _native_path(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

void _release_held(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(_held_mutex);
    const auto held = _held_files.find(path);
    if (held != _held_files.end()) {
        CloseHandle(held->second);
        _held_files.erase(held);
    }
}

QString _signer_common_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!certificate || !certificate->pCert) {
        return QString();
    }
    char oid[] = szOID_COMMON_NAME;
    const DWORD size = CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (size <= 1) {
        return QString();
    }
    std::vector<wchar_t> name(size);
    CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size);
    return QString::fromWCharArray(name.data());
}

// Empty when the file carries a valid signature of the publisher. The chain's revocation is checked
// from the cache only, so an offline PC fails quickly instead of hanging on the network.
QString _signature_problem(HANDLE file, const std::wstring& path, const QString& publisher) {
    WINTRUST_FILE_INFO file_info = {};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    file_info.hFile = file;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    QString problem;
    if (status == TRUST_E_NOSIGNATURE) {
        problem = QStringLiteral("The installer is not signed");
    } else if (status != ERROR_SUCCESS) {
        problem = QStringLiteral("The installer's signature is not valid: %1")
                      .arg(os_error_text(static_cast<DWORD>(status)));
    } else {
        const QString signer = _signer_common_name(data.hWVTStateData);
        if (signer.isEmpty()) {
            problem = QStringLiteral("The installer's signer could not be read from its signature");
        } else if (signer != publisher) {
            problem =
                QStringLiteral("The installer is signed by \"%1\", not by \"%2\"").arg(signer, publisher);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return problem;
}

}  // namespace

// The system's trust store decides here; options.signature_ca_file applies to the osslsigncode check only.
void verify_installer_signature(const QString& path, const UpdaterOptions& options) {
    const std::wstring native = _native_path(path);
    _release_held(native);
    const HANDLE file = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    QString problem;
    if (file == INVALID_HANDLE_VALUE) {
        problem = QStringLiteral("Cannot open the installer: %1").arg(os_error_text(GetLastError()));
    } else {
        problem = _signature_problem(file, native, options.publisher);
    }
    if (problem.isEmpty()) {
        std::lock_guard<std::mutex> lock(_held_mutex);
        _held_files[native] = file;
        qCInfo(lc_updater, "Installer signature verified (signer %s)", qUtf8Printable(options.publisher));
        return;
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    QFile::remove(path);
    qCWarning(lc_updater, "Installer rejected and deleted: %s", qUtf8Printable(problem));
    throw std::runtime_error(problem.toStdString());
}

void detail::start_installer_process(const QString& path) {
    const std::wstring native = _native_path(path);
    std::wstring command_line = L"\"" + native + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(native.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                        DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    _release_held(native);
    if (!started) {
        throw std::runtime_error(QStringLiteral("Cannot start %1: %2")
                                     .arg(QString::fromStdWString(native), os_error_text(error))
                                     .toStdString());
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace orvidane
