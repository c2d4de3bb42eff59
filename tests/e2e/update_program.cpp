// The program as it is built, with one difference: it reads its update feed from the address
// on its command line, so that its checks can be followed to a local server.
#include <iostream>

#include "apps/desktop/config/shell_context.hpp"
#include "apps/desktop/lib/app.hpp"
#include "apps/desktop/lib/commands.hpp"

using namespace velmora;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: update_program <feed address>" << std::endl;
    return 2;
  }
  shell::AppBuilder builder = lib::app_builder(&lib::invoke_handler);
  auto context = std::make_shared<const config::AppContext>(
      config::build_context_on_config_thread(config::make_asset_provider()));
  shell::Context shell_context = config::to_shell_context(context);
  shell_context.updater.endpoints = {argv[1]};
  auto app = builder.build(std::move(shell_context));
  if (!app) {
    std::cerr << "error while building mirel: " << app.error() << std::endl;
    return 101;
  }
  app.value()->run(&lib::on_run_event);
}
