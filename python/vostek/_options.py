"""Options that the package's entry points share: fitness measures and normalization
methods by name or code, and the thread count of the engine."""

import numbers
import os
import sys

__all__ = ["FITNESS_NAMES", "NORMALIZATION_NAMES", "fitness_code", "normalization_code", "processors",
           "thread_limit", "thread_count"]

# Names of the fitness measures (codes 0 ... 8), the command line's "mse" among them.
FITNESS_NAMES = {"mse": 0, "accuracy": 1, "gmean": 2, "fowlkes_mallows": 3, "gmean_acc": 4,
                 "gmean_all": 5, "f1": 6, "f1.5": 7, "f3": 8}
# Names of the normalization methods (codes 0 ... 5): the tool's own for 1 ... 4
# ("softmax" is what its usage text calls 3).
NORMALIZATION_NAMES = {"none": 0, "minmax": 1, "zscore": 2, "sigmoidal": 3, "softmax": 3, "energy": 4,
                       "range_zscore": 5}


def _code(value, names, top, what):
    if isinstance(value, str):
        code = names.get(value)
        if code is None:
            raise ValueError("%s %r is none of %s" % (what, value, ", ".join(repr(n) for n in names)))
        return code
    if isinstance(value, (bool, float)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s is a code 0 ... %d or a name (%s), got %r"
                        % (what, top, ", ".join(repr(n) for n in names), value))
    if not 0 <= value <= top:
        raise ValueError("%s is a code 0 ... %d or a name, got %d" % (what, top, value))
    return int(value)


def fitness_code(value):
    """Returns the code of a fitness measure given by code (0 ... 8) or name
    (FITNESS_NAMES); ValueError or TypeError for anything else."""
    return _code(value, FITNESS_NAMES, 8, "fitness")


def normalization_code(value):
    """Returns the code of a normalization method given by code (0 ... 5) or name
    (NORMALIZATION_NAMES); ValueError or TypeError for anything else."""
    return _code(value, NORMALIZATION_NAMES, 5, "normalization")


def processors():
    """Returns the number of processors this process may run on (its affinity)."""
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return max(os.cpu_count() or 1, 1)


def thread_limit():
    """Returns the thread limit set for the process, or None: OMP_NUM_THREADS (which
    joblib's workers get: the processors shared among the workers) and, once
    threadpoolctl is imported, the smallest count of the OpenMP runtimes it
    controls (of its other thread pools when no OpenMP runtime is loaded)."""
    limits = []
    value = os.environ.get("OMP_NUM_THREADS", "").split(",")[0].strip()
    if value.isdigit() and int(value) > 0:
        limits.append(int(value))
    threadpoolctl = sys.modules.get("threadpoolctl")
    if threadpoolctl is not None:
        try:
            pools = threadpoolctl.threadpool_info()
        except Exception:  # a library it cannot read: no limit from it
            pools = []
        openmp = [p for p in pools if p.get("user_api") == "openmp"]
        counts = [p.get("num_threads") for p in (openmp or pools)]
        limits += [c for c in counts if isinstance(c, int) and c > 0]
    return min(limits) if limits else None


def thread_count(threads=None):
    """Returns the engine's thread count for `threads`: None, the limit set for the
    process (thread_limit) or, without one, the processors it may run on; -1 all
    of those, -2 all but one and so on (at least 1, as joblib counts); a positive
    count as given. ValueError for 0, TypeError for what is not an integer."""
    if threads is None:
        limit = thread_limit()
        return min(limit, processors()) if limit is not None else processors()
    if isinstance(threads, (bool, float)) or not isinstance(threads, numbers.Integral):
        raise TypeError("threads is None or an integer (-1: every processor), got %r" % (threads,))
    threads = int(threads)
    if threads == 0:
        raise ValueError("threads is None, a positive count or -1 (every processor), not 0")
    if threads < 0:
        return max(processors() + 1 + threads, 1)
    return min(threads, 2 ** 31 - 1)
