// The machine's load averages over 1, 5 and 15 minutes, which every
// benchmark prints beside its figures: a loaded machine slows ours and the
// peer alike, but not always by the same amount.
#pragma once

#include <cstdio>
#include <cstdlib>

struct LoadAverage {
    double minutes[3] = { -1, -1, -1 };  // -1 when the system does not tell
};

inline LoadAverage ReadLoadAverage()
{
    LoadAverage load;
    if (getloadavg(load.minutes, 3) != 3)
        load.minutes[0] = load.minutes[1] = load.minutes[2] = -1;
    return load;
}

// "load average: 1.23 0.98 0.50" and a line end.
inline void PrintLoadAverage()
{
    LoadAverage load = ReadLoadAverage();
    std::printf("load average: %.2f %.2f %.2f\n", load.minutes[0], load.minutes[1], load.minutes[2]);
}
