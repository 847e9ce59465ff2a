// How often a running core's state that it does not push over the event stream (its policy
// groups, outbound mode, global exit and the profile it serves) is read back: every other tick
// while it changes, then, while each read finds it the same, every 4th and at most every 8th
// tick. A change, a failed read or a window coming back into view brings it back to every other
// tick. Changes the application makes itself read their result back on their own, so the pace
// only bounds how late a change made elsewhere (another controller, the core's own tests) shows.
#pragma once

class StatePollPace {
public:
    static constexpr int fastest = 2; // ticks
    static constexpr int slowest = 8;

    // Whether a read is due at `tick`.
    bool due(int tick) const { return tick >= m_next; }
    // A read at `tick` found the state `changed`; `complete`: every part of it was read.
    void read(int tick, bool changed, bool complete);
    // Every other tick again from `tick` on (a window shown: what it shows should be fresh).
    void quicken(int tick);
    int interval() const { return m_interval; }

private:
    int m_interval = fastest;
    int m_next = 0;
};
