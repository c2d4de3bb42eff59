// The shell with no window: once set up, it asks to exit twice at once, with the codes given on
// its command line (the tray's quit and a signal's, say), and ends with the code that counted.
#include <cstdlib>
#include <iostream>

#include "shell/app.hpp"
#include "tests/e2e/probe_page.hpp"

using namespace velmora;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quit_probe <first code> <second code>" << std::endl;
    return 2;
  }
  const int first = std::atoi(argv[1]);
  const int second = std::atoi(argv[2]);
  shell::Context context;
  context.identifier = "dev.brannock.mirel.quitprobe";
  context.product_name = "Velmora";
  context.version = "0.1.2";
  shell::AppBuilder builder;
  builder.logging(log::Options{log::Level::info}).process().setup([first, second](shell::App& app) -> Status {
    app.exit(first);
    app.exit(second);
    return {};
  });
  return e2e::run_probe(builder, std::move(context));
}
