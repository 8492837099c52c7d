// POSIX (Linux) body of the process-wide fence: membarrier.
#include "Core/Memory/ProcessFence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool RegisterFence()
{
    // The query returns a bit mask of commands, or a negative value where the kernel lacks the
    // call.
    long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return false;
    // The kernel refuses the private expedited command to a process that has not registered.
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

} // namespace

bool EnableProcessFence()
{
    static const bool enabled = RegisterFence();
    return enabled;
}

void ProcessFence()
{
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}
