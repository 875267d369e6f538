/*
 * Runs the installer check and the detached start on prepared executables: unsigned, signed, and
 * changed after signing. Each check works on a scratch copy, because a refused file is deleted and
 * the fixture is needed again by other tests. verify_and_hold answers with an empty string for an
 * accepted file and with the reason otherwise; an accepted file stays locked until start_detached
 * has launched it. Tests that need the signer trusted call trust_test_signer themselves, and the
 * certificate stays in the user's root store afterwards.
 */
#include "base/os_error_win32.h"
#include "base/utf16_win32.h"
#include "check.h"
#include "update/installer_win32.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <wincrypt.h>

using namespace orvidane;

namespace {

const std::wstring PUBLISHER = L"Orvidane Test Publisher";

// A fresh copy of a prepared executable under a scratch name (verification deletes what it rejects).
std::wstring scratch_copy(const wchar_t* fixture, const wchar_t* name) {
    // The names are joined without a separator, so work_dir() has to end in one. The same holds
    // for the other paths built here.
    const std::wstring target = wintest::work_dir() + name;
    // FALSE lets the copy overwrite one left under the same scratch name.
    CHECK(CopyFileW((wintest::work_dir() + fixture).c_str(), target.c_str(), FALSE));
    return target;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// With a start position of 0, rfind can match only at the beginning and does not search the rest
// of the text.
bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Adds the test signer's certificate to this prefix's trusted roots, as an IT department would.
void trust_test_signer() {
    const HANDLE file = CreateFileW((wintest::work_dir() + L"signer.pem").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE);
    char pem[8192];
    DWORD size = 0;
    ReadFile(file, pem, sizeof pem, &size, nullptr);
    CloseHandle(file);
    // Base64 turns four characters into three bytes, so the decoded certificate fits a buffer as
    // large as the text.
    BYTE der[8192];
    // Goes in as the capacity of the buffer and comes back as the length of the certificate.
    DWORD der_size = sizeof der;
    CHECK(CryptStringToBinaryA(pem, size, CRYPT_STRING_BASE64HEADER, der, &der_size, nullptr, nullptr));
    const HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    CHECK(root != nullptr);
    // More than one test adds this same certificate; replacing an existing entry lets the later
    // calls succeed too. The result is checked only after the store is closed, so the handle is
    // released either way.
    const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der, der_size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    CHECK(added);
}

// Polls every 20 ms on a clock that wall-time changes do not move. The file is looked for before
// the deadline is, so a file that appears during the last sleep still counts.
bool wait_for_file(const std::wstring& path, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!exists(path)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

WIN_TEST(installers_without_a_valid_signature_are_rejected_and_deleted) {
    struct Case {
        const wchar_t* fixture;
        // Only the start is compared: after the colon of the second reason comes detail that the
        // test leaves open.
        const char* reason_start;
    };
    const Case cases[] = {
        {L"unsigned.exe", "The installer is not signed"},
        {L"tampered.exe", "The installer's signature is not valid: "},
    };
    for (const Case& c : cases) {
        const std::wstring path = scratch_copy(c.fixture, L"Orvidane_Setup.exe");
        const std::string problem = win32::verify_and_hold(path, PUBLISHER);
        CHECK_THAT(starts_with(problem, c.reason_start), win32::to_utf8(c.fixture)
                                                             << ": '" << problem << "'");
        CHECK_THAT(!exists(path), win32::to_utf8(c.fixture) << " was not deleted");
    }
}

WIN_TEST(a_trusted_signature_must_name_the_publisher) {
    trust_test_signer();
    const std::wstring path = scratch_copy(L"signed.exe", L"Orvidane_Setup.exe");
    // The signature is valid and trusted by now, so the publisher's name is the one thing left to
    // refuse.
    const std::string problem = win32::verify_and_hold(path, L"Quenvale Ltd");
    CHECK_THAT(problem == "The installer is signed by \"Orvidane Test Publisher\", not by \"Quenvale Ltd\"",
               problem);
    CHECK(!exists(path));

    // Changed after signing: still refused although the signer is trusted.
    const std::wstring tampered = scratch_copy(L"tampered.exe", L"Orvidane_Setup.exe");
    // Here the expected publisher is the real signer, so the refusal has to come from the changed
    // byte and not from the name.
    const std::string tampered_problem = win32::verify_and_hold(tampered, PUBLISHER);
    CHECK_THAT(starts_with(tampered_problem, "The installer's signature is not valid: "), tampered_problem);
    CHECK(!exists(tampered));
}

WIN_TEST(a_verified_installer_is_held_until_started_detached_without_our_handles) {
    trust_test_signer();
    const std::wstring path = scratch_copy(L"signed.exe", L"Orvidane_Setup.exe");
    const std::wstring marker = wintest::work_dir() + L"launched.txt";
    // A marker left by an earlier run would end the wait below at once.
    DeleteFileW(marker.c_str());
    // A child gets its copy of the environment when it is created, so this has to come before the
    // start.
    SetEnvironmentVariableW(L"ORVIDANE_WINE_MARKER", marker.c_str());

    const std::string problem = win32::verify_and_hold(path, PUBLISHER);
    CHECK_THAT(problem.empty(), problem);
    // Held: nobody can replace or delete the verified file before it starts.
    CHECK(!DeleteFileW(path.c_str()) && GetLastError() == ERROR_SHARING_VIOLATION);

    // An inheritable pipe end: if the installer inherited it, the pipe would stay open while it runs.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    CHECK(CreatePipe(&read_end, &write_end, &inheritable, 0));
    win32::start_detached(path);
    CHECK(wait_for_file(marker, std::chrono::seconds(30)));
    // Our own write end has to go first, or the pipe would still be open through us. With no
    // writer left, PeekNamedPipe fails with ERROR_BROKEN_PIPE, and unlike a read it does not block
    // when a writer remains.
    CloseHandle(write_end);
    DWORD available = 0;
    const BOOL open = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
    // Taken before CloseHandle, which may overwrite the last error.
    const DWORD error = GetLastError();
    CloseHandle(read_end);
    CHECK_THAT(!open && error == ERROR_BROKEN_PIPE, "the started program holds our pipe (" << error << ")");
    // Released once started.
    CHECK(DeleteFileW(path.c_str()) || GetLastError() != ERROR_SHARING_VIOLATION);
}

WIN_TEST(a_program_that_cannot_start_reports_the_system_error) {
    try {
        win32::start_detached(wintest::work_dir() + L"missing.exe");
        CHECK_THAT(false, "a missing program started");
    } catch (const win32::Error& error) {
        // The directory exists and just the file is missing, hence this code and not
        // ERROR_PATH_NOT_FOUND.
        CHECK_THAT(error.code() == ERROR_FILE_NOT_FOUND, error.code() << ": " << error.what());
    }
}
