/*
 * Sets up the allocator before the application runs, since that step may start the program again.
 */
#include "apps/desktop/lib/app.hpp"
#include "apps/desktop/platform/allocator.hpp"

int main(int, char** argv) {
  velmora::platform::set_up_allocator(argv);
  velmora::lib::run();
}
