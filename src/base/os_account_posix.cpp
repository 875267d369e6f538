#include "base/os_account.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace orvidane {

QString os_account_name() {
    // The effective user from the password database, not $USER, which any caller can set.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    return QString::fromLocal8Bit(found->pw_name);
}

}  // namespace orvidane
