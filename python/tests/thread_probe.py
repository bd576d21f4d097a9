"""Counting the engine's threads: a helper module that joblib's worker processes
import (the tests' folder is on their path as it is on the parent's)."""

import os

from vostek.sklearn import VostekClassifier


def task_count():
    """The threads this process has now."""
    return len(os.listdir("/proc/self/task"))


class ThreadCountingClassifier(VostekClassifier):
    """A VostekClassifier that notes, in engine_threads_, the most threads its
    training ran on: the calling thread and every thread the run started, counted
    after each epoch step."""

    def _epoch_printer(self, name=None):
        before = task_count()
        self.engine_threads_ = 1

        def count(epoch):
            self.engine_threads_ = max(self.engine_threads_, 1 + task_count() - before)

        return count


def engine_threads_of(estimator, X, y):
    """A scorer for model selection: the fitted estimator's engine_threads_."""
    return estimator.engine_threads_
