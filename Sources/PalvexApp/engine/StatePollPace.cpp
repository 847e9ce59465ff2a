/*
 * Doubles the interval after each unchanged, complete read, capped at slowest, and resets it to
 * fastest otherwise.
 */
#include "engine/StatePollPace.h"

#include <algorithm>

void StatePollPace::read(int tick, bool changed, bool complete)
{
    // E.g. unchanged complete reads at ticks 0, 2 and 6 give intervals 4, 8 and 8, so the reads
    // fall due at 4, 10 and 14.
    m_interval = changed || !complete ? fastest : std::min(slowest, m_interval * 2);
    m_next = tick + m_interval;
}

void StatePollPace::quicken(int tick)
{
    m_interval = fastest;
    // min keeps an already earlier due tick, and moving it to tick makes due(tick) true at once.
    m_next = std::min(m_next, tick);
}
