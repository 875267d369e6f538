/*
 * Verifies an installer with WinVerifyTrust and keeps the accepted file open until it has been
 * started. The handle shares reading only, so nobody can write to, replace or delete the file
 * between the check and the start. verify_and_hold stores the handle in held_files under the path,
 * and start_detached releases it, so both must be given the same path string.
 */
#include "update/installer_win32.h"

#include "base/os_error_win32.h"
#include "base/utf16_win32.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <softpub.h>
#include <vector>
#include <wincrypt.h>
#include <wintrust.h>

namespace orvidane::win32 {

namespace {

// Guards held_files, which both public functions change.
std::mutex held_lock;
std::map<std::wstring, HANDLE> held_files;

// Does nothing when no handle is held for the path.
void release_held(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(held_lock);
    const auto held = held_files.find(path);
    if (held != held_files.end()) {
        CloseHandle(held->second);
        held_files.erase(held);
    }
}

std::wstring signer_common_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    // Takes the first signer and then the first certificate of its chain, the signer's own.
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!certificate || !certificate->pCert) {
        return {};
    }
    char oid[] = szOID_COMMON_NAME;
    const DWORD size = CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    // The size includes the terminating null, so 1 means an empty name.
    if (size <= 1) {
        return {};
    }
    std::vector<wchar_t> name(size);
    CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size);
    return std::wstring(name.data());
}

// Empty when the file carries a valid signature of the publisher. Revocation is looked up in the
// cache only, so an offline PC fails quickly instead of hanging on the network.
std::string signature_problem(HANDLE file, const std::wstring& path, const std::wstring& publisher) {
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
    // Keeps the provider's state alive after the call, so that the signer can be read from it.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    // INVALID_HANDLE_VALUE as the window tells the system that no user is there to answer.
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::string problem;
    if (status == TRUST_E_NOSIGNATURE) {
        problem = "The installer is not signed";
    } else if (status != ERROR_SUCCESS) {
        problem = "The installer's signature is not valid: " + error_text(static_cast<DWORD>(status));
    } else {
        const std::wstring signer = signer_common_name(data.hWVTStateData);
        if (signer.empty()) {
            problem = "The installer's signer could not be read from its signature";
        } else if (signer != publisher) {
            problem = "The installer is signed by \"" + to_utf8(signer) + "\", not by \"" +
                      to_utf8(publisher) + "\"";
        }
    }
    // Runs on success and failure alike, as the state kept by the first call must be freed; the
    // signer's name has been copied out by now.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return problem;
}

}  // namespace

std::string verify_and_hold(const std::wstring& path, const std::wstring& publisher) {
    // Drops a handle from an earlier check of this path, which would otherwise be lost when the
    // map entry is overwritten and would block deletion.
    release_held(path);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The error text is built before DeleteFileW, which can change the last error.
        const std::string problem = "Cannot open the installer: " + error_text(GetLastError());
        DeleteFileW(path.c_str());
        return problem;
    }
    const std::string problem = signature_problem(file, path, publisher);
    if (problem.empty()) {
        std::lock_guard<std::mutex> guard(held_lock);
        held_files[path] = file;
        return problem;
    }
    // Closed first, because the open handle does not share deletion and would make DeleteFileW
    // fail.
    CloseHandle(file);
    DeleteFileW(path.c_str());
    return problem;
}

void start_detached(const std::wstring& path) {
    // The quotes keep a path with spaces as one argument. CreateProcessW may write to this buffer,
    // so it can't be a constant.
    std::wstring command_line = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                        DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    // Read before release_held, whose CloseHandle could change it.
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    // Released only after the start attempt, so the file stays locked until then, and on failure
    // too.
    release_held(path);
    if (!started) {
        throw Error(error);
    }
    // Closing these handles does not end the installer; it only gives up this process's hold on
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace orvidane::win32
