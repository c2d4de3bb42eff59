/* Preloaded into the program by release_bench (LD_PRELOAD) to watch its GTK main loop: a
 * 2 ms timeout on the default main context writes every interval between two of its runs
 * that is longer than 10 ms, as "<end, CLOCK_MONOTONIC ms> <interval ms>", to the file named
 * by VELMORA_LOOP_PROBE. It removes itself from the environment at once, so the processes the
 * program starts (the web views' helpers) are not watched.
 *
 * With VELMORA_LOOP_STACKS naming a second file, a watcher thread also samples the main
 * thread's stack every 4 ms for as long as the loop has not run for 20 ms, as "== <ms>"
 * followed by the frames, so a long gap shows what held the loop. */
#include <execinfo.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static FILE* probe_out;
static gint64 probe_last;
static pthread_t probe_main_thread;
static int stacks_fd = -1;

static gboolean probe_tick(gpointer unused) {
  (void)unused;
  const gint64 now = g_get_monotonic_time();
  if (probe_last != 0 && now - probe_last > 10000) {
    fprintf(probe_out, "%lld %.1f\n", (long long)(now / 1000), (double)(now - probe_last) / 1000.0);
  }
  __atomic_store_n(&probe_last, now, __ATOMIC_RELAXED);
  return G_SOURCE_CONTINUE;
}

/* Runs on the main thread, interrupted wherever it is. */
static void write_stack(int sig) {
  (void)sig;
  void* frames[48];
  char head[32];
  const int n = backtrace(frames, 48);
  const int len = snprintf(head, sizeof head, "== %lld\n", (long long)(g_get_monotonic_time() / 1000));
  if (write(stacks_fd, head, (size_t)len) < 0) return;
  backtrace_symbols_fd(frames, n, stacks_fd);
}

static void* watch_main_thread(void* unused) {
  (void)unused;
  for (;;) {
    usleep(4000);
    const gint64 last = __atomic_load_n(&probe_last, __ATOMIC_RELAXED);
    if (last != 0 && g_get_monotonic_time() - last > 20000) pthread_kill(probe_main_thread, SIGURG);
  }
  return NULL;
}

static void start_stack_sampling(const char* path) {
  stacks_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (stacks_fd < 0) return;
  void* warm[1];
  backtrace(warm, 1); /* loads the unwinder now, not inside the signal handler */
  probe_main_thread = pthread_self();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = write_stack;
  action.sa_flags = SA_RESTART;
  sigaction(SIGURG, &action, NULL);
  pthread_t watcher;
  if (pthread_create(&watcher, NULL, watch_main_thread, NULL) == 0) pthread_detach(watcher);
}

__attribute__((constructor)) static void probe_start(void) {
  const char* path = getenv("VELMORA_LOOP_PROBE");
  unsetenv("LD_PRELOAD");
  if (!path || !*path) return;
  probe_out = fopen(path, "a");
  if (!probe_out) return;
  setvbuf(probe_out, NULL, _IOLBF, 0);
  unsetenv("VELMORA_LOOP_PROBE");
  const char* stacks = getenv("VELMORA_LOOP_STACKS");
  if (stacks && *stacks) start_stack_sampling(stacks);
  unsetenv("VELMORA_LOOP_STACKS");
  g_timeout_add_full(G_PRIORITY_DEFAULT, 2, probe_tick, NULL, NULL);
}
