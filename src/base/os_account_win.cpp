#include "base/os_account.h"

#include <windows.h>

namespace orvidane {

QString os_account_name() {
    wchar_t name[257];  // UNLEN + 1
    DWORD size = sizeof name / sizeof name[0];
    if (!GetUserNameW(name, &size) || size == 0) {
        return {};
    }
    return QString::fromWCharArray(name, int(size - 1));  // the count includes the terminating zero
}

}  // namespace orvidane
