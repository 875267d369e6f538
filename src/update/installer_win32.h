#pragma once

#include <string>

namespace orvidane::win32 {

// Checks the Authenticode signature of the file at `path` (absolute) with WinVerifyTrust: it must be
// valid, through a chain the system trusts, and its signer's common name must be `publisher`.
// On success the file stays open, shared for reading only, until start_detached starts it, so nobody
// can change it in between; the result is empty. On failure the file is deleted and the result is
// the reason, in UTF-8.
std::string verify_and_hold(const std::wstring& path, const std::wstring& publisher);

// Starts the program at `path` without arguments, detached from our console and inheriting none of
// our handles, and lets go of the file. Throws Error when Windows cannot start it.
void start_detached(const std::wstring& path);

}  // namespace orvidane::win32
