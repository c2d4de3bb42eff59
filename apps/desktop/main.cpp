#include <malloc.h>

#include "apps/desktop/lib/app.hpp"

int main() {
  // Every transcription allocates and frees decoding buffers of many megabytes. glibc's
  // sliding mmap threshold rises after the first such free, so later buffers come from the
  // heaps of whichever threads decode, where they fragment and are never given back. A fixed
  // threshold (which also stops the sliding) keeps them in mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  velmora::lib::run();
}
