// The screenshot editor in the program's web engine: a window on the real shell, under the
// program's content security policy, runs the editor's test page (built from the page's
// sources) and prints what it measured ("REPORT <json>"), then ends.
#include <fstream>
#include <iostream>
#include <sstream>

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

  auto [context, shell_context] = e2e::program_context("dev.brannock.mirel.editorprobe");
  shell_context.windows = {e2e::main_window(std::string("probe.html?group=") + argv[2], "editor probe", 1000, 800)};
  shell_context.serve_asset =
      e2e::serve_test_page(std::string(context->config.security.csp), "/editor-engine.js", kPage, script.str());

  shell::AppBuilder builder;
  builder.process().invoke_handler([](shell::App& app, shell::Invocation call) {
    if (call.command == "report") {
      e2e::report_results(call);
      app.exit(0);
    } else {
      call.reject("Command " + call.command + " not found");
    }
  });
  return e2e::run_probe(builder, std::move(shell_context));
}
