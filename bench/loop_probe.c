/* Preloaded into the program by release_bench (LD_PRELOAD) to watch its GTK main loop: a
 * 2 ms timeout on the default main context writes every interval between two of its runs
 * that is longer than 10 ms, as "<end, CLOCK_MONOTONIC ms> <interval ms>", to the file named
 * by VELMORA_LOOP_PROBE. It removes itself from the environment at once, so the processes the
 * program starts (the web views' helpers) are not watched. */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* probe_out;
static gint64 probe_last;

static gboolean probe_tick(gpointer unused) {
  (void)unused;
  const gint64 now = g_get_monotonic_time();
  if (probe_last != 0 && now - probe_last > 10000) {
    fprintf(probe_out, "%lld %.1f\n", (long long)(now / 1000), (double)(now - probe_last) / 1000.0);
  }
  probe_last = now;
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void probe_start(void) {
  const char* path = getenv("VELMORA_LOOP_PROBE");
  unsetenv("LD_PRELOAD");
  if (!path || !*path) return;
  probe_out = fopen(path, "a");
  if (!probe_out) return;
  setvbuf(probe_out, NULL, _IOLBF, 0);
  unsetenv("VELMORA_LOOP_PROBE");
  g_timeout_add_full(G_PRIORITY_DEFAULT, 2, probe_tick, NULL, NULL);
}
