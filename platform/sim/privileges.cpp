// The simulated machine lives inside the process and needs no rights.
#include "platform/privileges.h"

namespace platform {

void separatePrivileges() {}

}  // namespace platform
