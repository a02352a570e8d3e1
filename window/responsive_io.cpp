#include "responsive_io.h"

#include <chrono>

TResponsivePortIO::TResponsivePortIO(TPortIO &Port, std::function<uint64_t()> NowUs, std::function<void()> Turn)
    : Port(Port), NowUs(std::move(NowUs)), Turn(std::move(Turn)), LastTurnUs(this->NowUs())
{
}

uint64_t TResponsivePortIO::SteadyNowUs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void TResponsivePortIO::ReadClock()
{
    Accesses = 0;
    if (NowUs() - LastTurnUs < TurnEveryUs)
        return;
    Turn();
    // Timed from the end of the turn: only the bus work between turns counts.
    LastTurnUs = NowUs();
}
