/*
 * kill_writes.cpp --
 *
 *	The pwrite that counts or kills (kill_writes.h).
 */

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include "kill_writes.h"

// Counts down at each pwrite and raises SIGKILL before forwarding the call, so a start value of 3
// lets two writes reach the file and ends the process ahead of the third.
long writesBeforeKill = 0;
long writesCounted = 0;

extern "C" ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    using Pwrite = ssize_t (*)(int, const void *, size_t, off_t);
    static Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
    if (writesBeforeKill < 0) {
        writesCounted++;
    } else if (writesBeforeKill > 0 && --writesBeforeKill == 0) {
        raise(SIGKILL);
    }
    return real(fd, buffer, size, offset);
}
