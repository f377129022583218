#!/usr/bin/env python3
"""Simulates the manifest requests a fleet of tills sends to the download host through a day.

    scripts/fleet-checks.py [--installations 10000] [--interval-minutes 360] [--open-spread-seconds 60]
                            [--hours 24] [--seed 1]

Every till is switched on at opening time (09:00), spread uniformly over --open-spread-seconds,
and checks at once (the start-up run); afterwards it checks again every interval, each wait drawn
within +-10% as the program does, or exactly the interval without the jitter. Prints, for each
wave of checks, the highest number of requests in one second, with and without the jitter.
"""
import argparse
import collections
import random


def requests_per_second(starts, interval_s, hours, jitter, rng):
    per_second = collections.Counter()
    end = hours * 3600
    for t in starts:
        while t < end:
            per_second[int(t)] += 1
            t += interval_s * (rng.uniform(0.9, 1.1) if jitter else 1.0)
    return per_second


def waves(per_second, interval_s, hours):
    """Peak requests per second in each wave: the window of one interval around each multiple of it."""
    out = []
    for k in range(int(hours * 3600 // interval_s) + 1):
        low, high = (k - 0.5) * interval_s, (k + 0.5) * interval_s
        counts = [n for s, n in per_second.items() if low <= s < high]
        if counts:
            out.append((k, max(counts), sum(counts)))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installations", type=int, default=10_000)
    parser.add_argument("--interval-minutes", type=float, default=360)
    parser.add_argument("--open-spread-seconds", type=float, default=60)
    parser.add_argument("--hours", type=float, default=24)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    interval_s = args.interval_minutes * 60
    print("%d installations, interval %g min, switched on at 09:00 within %g s" %
          (args.installations, args.interval_minutes, args.open_spread_seconds))
    print("%-8s %-16s %-22s %-22s" % ("wave", "around", "peak req/s, no jitter", "peak req/s, +-10% jitter"))
    # The same switch-on moments for both, so only the waits differ.
    rng = random.Random(args.seed)
    starts = [rng.uniform(0, args.open_spread_seconds) for _ in range(args.installations)]
    plain = waves(requests_per_second(starts, interval_s, args.hours, False, rng), interval_s, args.hours)
    jittered = waves(requests_per_second(starts, interval_s, args.hours, True, rng), interval_s, args.hours)
    for (k, peak, _), (_, peak_j, _) in zip(plain, jittered):
        minutes = 9 * 60 + k * args.interval_minutes
        around = "%02d:%02d%s" % ((minutes // 60) % 24, minutes % 60, " (start-up)" if k == 0 else "")
        print("%-8d %-16s %-22d %-22d" % (k, around, peak, peak_j))


if __name__ == "__main__":
    main()
