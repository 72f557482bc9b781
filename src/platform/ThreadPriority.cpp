/*
 * Sets up the calling thread by its kernel thread id: a nice value of -10 where allowed, and a
 * name of at most 15 characters plus NUL.
 */
#include "ThreadPriority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void RaiseThreadPriority() {
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    [[maybe_unused]] int r = setpriority(PRIO_PROCESS, tid, -10);
}

void NameThisThread(const char* pszName) {
    char szName[16] = {};
    for (size_t i = 0; i + 1 < sizeof szName && pszName[i] != '\0'; ++i) {
        szName[i] = pszName[i];
    }
    pthread_setname_np(pthread_self(), szName);
}
