"""Timing loops shared by the benchmarks."""
import statistics
import time


def run_times(fn, repeat):
    """Seconds of each of `repeat` calls of fn()."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return times


def median_time(fn, repeat):
    """The median of `repeat` timed calls of fn(), in seconds."""
    return statistics.median(run_times(fn, repeat))


def best_time(fn, repeat):
    """The fastest of `repeat` timed calls of fn(), in seconds."""
    return min(run_times(fn, repeat))
