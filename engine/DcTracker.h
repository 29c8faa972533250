#pragma once

// Slow mean follower: fed once per sub-step, its value moves once per hardware sample, so every
// subtraction within a tick uses the value from the start of the tick.
struct DcTracker
{
    double value = 0.0;
    double coefficient = 0.0;
    double sum = 0.0;
    int count = 0;

    void add (double x)
    {
        sum = sum + x;
        count = count + 1;
    }

    // End-of-tick step towards the mean of the samples added during the tick.
    void update()
    {
        if (count != 0)
            value = ((sum / (double) count) - value) * coefficient + value;
        sum = 0.0;
        count = 0;
    }

    void clear()
    {
        value = 0.0;
        sum = 0.0;
        count = 0;
    }
};
