#pragma once
// The GIL around engine work. An interpreter that is ending ends a daemon thread
// that asks for the GIL by unwinding it (pthread_exit's abi::__forced_unwind).
// That unwinding passes through the callbacks and the engine untouched, but not
// into the binding's own frames and pybind11's, which would drop Python objects
// without a thread state (a fatal error), nor out of a destructor (an abort): the
// GIL is taken back in the normal flow of the call, and a thread that is being
// ended there stays parked until the process ends, as the interpreter's own
// threads will in later Pythons.
#include <pybind11/pybind11.h>

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace binding {

// Keeps a thread the interpreter is ending from running any further; its signals
// go to the other threads.
[[noreturn]] inline void parkEndedThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}

// Takes the GIL back for state, or parks the thread when the interpreter ends it.
inline void retakeGil(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    parkEndedThread();
  }
}

// Returns work() run without the GIL, which is taken back after it returns or
// throws; an exception of work is raised once the GIL is held again.
template <typename Work>
std::invoke_result_t<Work&> withoutGil(Work&& work) {
  using Value = std::invoke_result_t<Work&>;
  PyThreadState* const state = PyEval_SaveThread();
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<Value>, bool, Value>> result;
  try {
    if constexpr (std::is_void_v<Value>) {
      work();
    } else {
      result.emplace(work());
    }
  } catch (abi::__forced_unwind&) {
    parkEndedThread();  // ended in a callback of the work
  } catch (...) {
    failure = std::current_exception();
  }
  retakeGil(state);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Value>) return std::move(*result);
}

// Returns work() run with the GIL, from engine work that runs without it (a
// callback); releases the GIL again after work returns or throws. When taking
// the GIL, or work, ends the thread, the unwinding goes on without the GIL.
template <typename Work>
std::invoke_result_t<Work&> withGil(Work&& work) {
  const PyGILState_STATE state = PyGILState_Ensure();
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      PyGILState_Release(state);
    } else {
      std::invoke_result_t<Work&> result = work();
      PyGILState_Release(state);
      return result;
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    PyGILState_Release(state);
    throw;
  }
}

}  // namespace binding
