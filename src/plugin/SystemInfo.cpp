/*
 * Asks the system on every call, so a forked child sees its own id.
 */
#include "plugin/SystemInfo.h"

#include <unistd.h>

namespace alc
{
int getHostProcessId() noexcept
{
    return static_cast<int>(::getpid());
}
} // namespace alc
