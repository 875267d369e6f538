#pragma once

#include <QString>

namespace orvidane {

// The name of the operating-system account the program runs as (the login name on POSIX, the user
// name on Windows); empty when the system cannot tell.
QString os_account_name();

}  // namespace orvidane
