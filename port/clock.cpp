/*
 * Backs TBusClock with the monotonic clock: NowUs reads it in microseconds, WaitUs sleeps, and
 * SystemClock hands out one shared instance.
 */
#include "port/clock.h"

#include <cerrno>
#include <time.h>

namespace {

class TSystemClock final : public TBusClock {
public:
    uint64_t NowUs() override
    {
        struct timespec T;
        clock_gettime(CLOCK_MONOTONIC, &T);
        return uint64_t(T.tv_sec) * 1000000u + uint64_t(T.tv_nsec) / 1000u;
    }
    void WaitUs(uint64_t Us) override
    {
        struct timespec T = {time_t(Us / 1000000u), long(Us % 1000000u) * 1000};
        // A signal leaves the unslept rest in T, so the loop waits only for what remains.
        while (nanosleep(&T, &T) != 0 && errno == EINTR) {
        }
    }
};

} // namespace

TBusClock &SystemClock()
{
    static TSystemClock Clock;
    return Clock;
}
