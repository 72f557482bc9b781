#include "ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void RaiseThreadPriority() {
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    [[maybe_unused]] int r = setpriority(PRIO_PROCESS, tid, -10);
}
