// The program as it is built, with one difference: its page is built for a feedback intake
// on 127.0.0.1, so that the feedback road can be followed to a local server.
#include <iostream>

#include "apps/desktop/config/shell_context.hpp"
#include "apps/desktop/lib/app.hpp"
#include "apps/desktop/lib/commands.hpp"

namespace velmora::config {
AssetTable intake_test_page();  // generated from the page built for the loopback intake
}

using namespace velmora;

int main() {
  shell::AppBuilder builder = lib::app_builder(&lib::invoke_handler);
  auto context = std::make_shared<const config::AppContext>(
      config::build_context_on_config_thread(config::AssetProvider(config::intake_test_page())));
  auto app = builder.build(config::to_shell_context(context));
  if (!app) {
    std::cerr << "error while building mirel: " << app.error() << std::endl;
    return 101;
  }
  app.value()->run(&lib::on_run_event);
}
