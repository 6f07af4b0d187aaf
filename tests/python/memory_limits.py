"""Work done in a child process that runs out of memory.

Run as a script, it prints what the work ended with: "result" or "MemoryError". Were the process
to end instead (exit status 127, a signal), only this child would.

    memory_limits.py sweep WORKLOAD THREAD MIB
        Sets an address-space limit MIB MiB above what the interpreter holds once the module is
        imported, then runs WORKLOAD on THREAD: "main", or "fresh", a thread whose first call
        into the module comes under the limit (it is started, its stack mapped, before the limit
        is set, and waits until it is).
    memory_limits.py exhausted
        Builds deep trees, then takes every byte the limit leaves, and under it makes a fresh
        thread's first call into the module and frees the trees.

Run it with MALLOC_ARENA_MAX=1: a thread's own arena is reserved whole when the thread first
allocates, so its blocks would come from space the limit has already counted.
"""
import ctypes
import resource
import sys
import threading

import tev_dsl as t


def literal():
    t.Expression.literal([""] * 100_000).normalize()


def names():
    chain = t.Expression.variable("x0")
    for i in range(1, 10_000):
        chain = t.Expression.binary(t.BinaryOp.And, chain, t.Expression.variable(f"x{i}"))
    str(chain.normalize())


def model():
    source = "".join(f'Entity "e{i}" in shop\n' for i in range(10_000))
    t.Graph.parse(source).export_calm()


WORKLOADS = {"literal": literal, "names": names, "model": model}


def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


def limit_address_space(above):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + above, resource.RLIM_INFINITY))


def outcome(work):
    try:
        work()
        return "result"
    except MemoryError:
        return "MemoryError"


def on_fresh_thread(work, before=lambda: None):
    """What `work` ended with on a new thread, `before` run once the thread is started."""
    go, found = threading.Event(), []
    fresh = threading.Thread(target=lambda: go.wait() and found.append(outcome(work)))
    fresh.start()
    before()
    go.set()
    fresh.join()
    return found[0]


def sweep(workload, thread, mib):
    work = WORKLOADS[workload]
    above = int(mib) * 2**20
    if thread == "main":
        limit_address_space(above)
        print(outcome(work))
    else:
        print(on_fresh_thread(work, lambda: limit_address_space(above)))


def deep_trees():
    chain = t.Expression.variable("x")
    for _ in range(20_000):
        chain = t.Expression.unary(t.UnaryOp.Not, chain)
    # More waiting to be freed at once than a few places hold: a subtree on the left of each level.
    bushy = t.Expression.variable("x")
    for _ in range(20_000):
        left = t.Expression.unary(t.UnaryOp.Not, t.Expression.variable("a"))
        bushy = t.Expression.binary(t.BinaryOp.And, left, bushy)
    nested = []
    for _ in range(2_000):
        nested = [{"k": nested}, 1]
    sys.setrecursionlimit(10_000)
    return [chain, bushy, t.Expression.literal(nested)]


libc = ctypes.CDLL(None)
libc.malloc.argtypes, libc.malloc.restype = [ctypes.c_size_t], ctypes.c_void_p
libc.free.argtypes = [ctypes.c_void_p]


def fill():
    """Takes every block the allocator can still hand out, the small ones last, chained through
    their first bytes (a Python list of them would need memory of its own); returns the chain."""
    chain, size = None, 2**24
    while size >= 16:
        block = libc.malloc(size)
        if block is None:
            size //= 2
            continue
        ctypes.c_void_p.from_address(block).value = chain
        chain = block
    return chain


def release(chain):
    while chain:
        block, chain = chain, ctypes.c_void_p.from_address(chain).value
        libc.free(block)


def exhausted():
    """With no memory left, a fresh thread's first call into the module and the freeing of deep
    trees; then, with the memory back, a first call on another fresh thread."""
    trees = deep_trees()
    found = [None, None]

    def first_call(slot, go):
        go.acquire()  # a bare lock: waking the thread must not allocate
        found[slot] = outcome(lambda: t.Expression.variable("y").normalize())

    threads = []
    for slot in range(2):
        go = threading.Lock()
        go.acquire()
        threads.append((threading.Thread(target=first_call, args=(slot, go)), go))
        threads[-1][0].start()
    limit_address_space(0)
    ballast = fill()
    threads[0][1].release()
    threads[0][0].join()
    more = fill()  # what the thread's end gave back
    trees.clear()
    release(more)
    release(ballast)
    threads[1][1].release()
    threads[1][0].join()
    print(*found)


if __name__ == "__main__":
    {"sweep": sweep, "exhausted": exhausted}[sys.argv[1]](*sys.argv[2:])
