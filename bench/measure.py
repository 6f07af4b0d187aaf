"""How the figures are taken: the best time of a call over several runs, alone or in rounds that
interleave the calls compared, and the process's own memory sizes."""
import time


def best_of(fn, repeat=5, number=1):
    """Best time of one call over `repeat` runs of `number` calls each."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def interleaved_best(fns, rounds=5, inner=1, warm=False):
    """Best time of each function over rounds that take every function in turn (`inner` calls
    a turn, for functions too quick to time one by one). What a call returns is freed after
    the clock stops, on both sides of a pair alike: freeing is the caller's later cost, not
    the call's. With `warm`, each turn first makes one untimed call, so every function meets
    its own data in the cache whatever ran before it."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            if warm:
                fn()
            results = [None] * inner
            start = time.perf_counter()
            for k in range(inner):
                results[k] = fn()
            best[i] = min(best[i], (time.perf_counter() - start) / inner)
            del results
    return best


def proc_status(key):
    """A size from /proc/self/status in bytes (VmRSS:, VmHWM:)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0
