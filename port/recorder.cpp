/*
 * Counts logged accesses: writes are entries flagged IsOut, and reads are all the rest.
 */
#include "port/recorder.h"

#include <algorithm>

size_t TRecordingPortIO::Writes() const
{
    return size_t(std::count_if(Log.begin(), Log.end(), [](const TPortAccess &A) { return A.IsOut; }));
}

size_t TRecordingPortIO::Reads() const
{
    return Log.size() - Writes();
}
