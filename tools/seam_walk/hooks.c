// For tools/seam_walk/walk.sh: records every instrumented function entry (1) and
// exit (0) of the main thread, as an offset from the start of the executable, to
// the file WALK_FILE.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>

extern char __executable_start;
static FILE* out;
static pthread_t mainThread;
static int state;  // 0: not yet opened, 1: recording, 2: off

__attribute__((no_instrument_function)) static void record(void* fn, int kind) {
  if (state == 2) return;
  if (state == 0) {
    const char* path = getenv("WALK_FILE");
    if (path == NULL) { state = 2; return; }
    out = fopen(path, "w");
    if (out == NULL) { state = 2; return; }
    mainThread = pthread_self();
    state = 1;
  }
  if (!pthread_equal(pthread_self(), mainThread)) return;
  fprintf(out, "%d %lx\n", kind, (unsigned long)((uintptr_t)fn - (uintptr_t)&__executable_start));
}

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void* site) { (void)site; record(fn, 1); }
__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* fn, void* site) { (void)site; record(fn, 0); }
