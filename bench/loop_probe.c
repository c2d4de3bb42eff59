/* Preloaded into the program by release_bench (LD_PRELOAD) to watch its GTK main loop: a
 * 2 ms timeout on the default main context writes every interval between two of its runs
 * that is longer than 10 ms, as "<end, CLOCK_MONOTONIC ms> <interval ms>", to the file named
 * by VELMORA_LOOP_PROBE. It removes itself from the environment at once, so the processes the
 * program starts (the web views' helpers) are not watched.
 *
 * Each line goes on with what the main thread did over the interval, which tells a loop that
 * was busy from one that was starved or asleep: "run" and "wait" (ms on a processor and ms
 * runnable but waiting for one, from the scheduler's own accounts), "user" and "sys" (clock
 * ticks), "minflt" and "majflt" (page faults), and "late" (the longest the watcher thread
 * overslept its own 4 ms in the interval: a whole process, or machine, held still).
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
static gint64 watcher_late_us; /* the watcher's longest oversleep since the last tick */
static int schedstat_fd = -1, stat_fd = -1;

/* The main thread's own accounts, read at every tick. */
struct thread_accounts {
  unsigned long long run_ns, wait_ns;
  unsigned long minflt, majflt, utime, stime;
};
static struct thread_accounts probe_accounts;

static int read_at_start(int fd, char* buf, size_t size) {
  if (fd < 0) return 0;
  const ssize_t n = pread(fd, buf, size - 1, 0);
  if (n <= 0) return 0;
  buf[n] = 0;
  return 1;
}

static struct thread_accounts read_accounts(void) {
  struct thread_accounts a;
  memset(&a, 0, sizeof a);
  char buf[1024];
  if (read_at_start(schedstat_fd, buf, sizeof buf)) sscanf(buf, "%llu %llu", &a.run_ns, &a.wait_ns);
  if (read_at_start(stat_fd, buf, sizeof buf)) {
    const char* rest = strrchr(buf, ')');
    /* after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime */
    if (rest)
      sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %lu %*u %lu %*u %lu %lu", &a.minflt, &a.majflt, &a.utime,
             &a.stime);
  }
  return a;
}
static pthread_t probe_main_thread;
static int stacks_fd = -1;

static gboolean probe_tick(gpointer unused) {
  (void)unused;
  const gint64 now = g_get_monotonic_time();
  const struct thread_accounts accounts = read_accounts();
  const gint64 late = __atomic_exchange_n(&watcher_late_us, 0, __ATOMIC_RELAXED);
  if (probe_last != 0 && now - probe_last > 10000) {
    const struct thread_accounts* was = &probe_accounts;
    fprintf(probe_out, "%lld %.1f run %.1f wait %.1f user %lu sys %lu minflt %lu majflt %lu late %.1f\n",
            (long long)(now / 1000), (double)(now - probe_last) / 1000.0,
            (double)(accounts.run_ns - was->run_ns) / 1e6, (double)(accounts.wait_ns - was->wait_ns) / 1e6,
            accounts.utime - was->utime, accounts.stime - was->stime, accounts.minflt - was->minflt,
            accounts.majflt - was->majflt, (double)late / 1000.0);
  }
  probe_accounts = accounts;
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

/* Samples the main thread's stack during a long gap (when asked to), and notes how late its
 * own sleeps end. */
static int sample_stacks;

static void* watch_main_thread(void* unused) {
  (void)unused;
  for (;;) {
    const gint64 before = g_get_monotonic_time();
    usleep(4000);
    const gint64 now = g_get_monotonic_time();
    const gint64 late = now - before - 4000;
    if (late > __atomic_load_n(&watcher_late_us, __ATOMIC_RELAXED))
      __atomic_store_n(&watcher_late_us, late, __ATOMIC_RELAXED);
    const gint64 last = __atomic_load_n(&probe_last, __ATOMIC_RELAXED);
    if (sample_stacks && last != 0 && now - last > 20000) pthread_kill(probe_main_thread, SIGURG);
  }
  return NULL;
}

static int start_stack_sampling(const char* path) {
  stacks_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (stacks_fd < 0) return 0;
  void* warm[1];
  backtrace(warm, 1); /* loads the unwinder now, not inside the signal handler */
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = write_stack;
  action.sa_flags = SA_RESTART;
  sigaction(SIGURG, &action, NULL);
  return 1;
}

__attribute__((constructor)) static void probe_start(void) {
  const char* path = getenv("VELMORA_LOOP_PROBE");
  unsetenv("LD_PRELOAD");
  if (!path || !*path) return;
  probe_out = fopen(path, "a");
  if (!probe_out) return;
  setvbuf(probe_out, NULL, _IOLBF, 0);
  unsetenv("VELMORA_LOOP_PROBE");
  /* /proc/thread-self is resolved now, so these stay the main thread's own. */
  schedstat_fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  stat_fd = open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
  probe_main_thread = pthread_self();
  const char* stacks = getenv("VELMORA_LOOP_STACKS");
  sample_stacks = stacks && *stacks && start_stack_sampling(stacks);
  unsetenv("VELMORA_LOOP_STACKS");
  pthread_t watcher;
  if (pthread_create(&watcher, NULL, watch_main_thread, NULL) == 0) pthread_detach(watcher);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 2, probe_tick, NULL, NULL);
}
