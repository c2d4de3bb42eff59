// The screenshot editor in the program's web engine: a window on the real shell, under the
// program's content security policy, runs the editor's test page (built from the page's
// sources) and prints what it measured ("REPORT <json>"), then ends.
#include <fstream>
#include <iostream>
#include <sstream>

#include "apps/desktop/config/assets.hpp"
#include "apps/desktop/config/shell_context.hpp"
#include "shell/app.hpp"
#include "tests/e2e/probe_page.hpp"

using namespace velmora;

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>editor probe</title>
<script type="module" crossorigin src="/editor-engine.js"></script>
</head><body></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: editor_probe <editor-engine.js> <group of cases>" << std::endl;
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream script;
  script << in.rdbuf();
  if (!in || script.str().empty()) {
    std::cerr << "cannot read " << argv[1] << std::endl;
    return 2;
  }

  auto context = std::make_shared<const config::AppContext>(
      config::build_context_on_config_thread(config::make_asset_provider()));
  shell::Context shell_context = config::to_shell_context(context);
  shell_context.identifier = "dev.brannock.mirel.editorprobe";
  shell::WindowOptions window;
  window.label = "main";
  window.url = std::string("probe.html?group=") + argv[2];
  window.title = "editor probe";
  window.width = 1000;
  window.height = 800;
  shell_context.windows = {window};
  shell_context.serve_asset =
      e2e::serve_test_page(std::string(context->config.security.csp), "/editor-engine.js", kPage, script.str());

  shell::AppBuilder builder;
  builder.process().invoke_handler([](shell::App& app, shell::Invocation call) {
    if (call.command == "report") {
      std::cout << "REPORT " << shell::to_json_text(call.args["results"]) << std::endl;
      call.resolve(nlohmann::json(nullptr));
      app.exit(0);
    } else {
      call.reject("Command " + call.command + " not found");
    }
  });
  auto app = builder.build(std::move(shell_context));
  if (!app) {
    std::cerr << app.error() << std::endl;
    return 1;
  }
  app.value()->run(nullptr);
}
