/*
 * Gives a probe its context, window options and an in-memory handler of the type serve_asset has,
 * then builds and runs the app. run_probe takes the context over, so anything set on it must be
 * set before that call.
 */
#include "tests/e2e/probe_page.hpp"

#include <iostream>

#include "apps/desktop/config/assets.hpp"
#include "apps/desktop/config/shell_context.hpp"

namespace velmora::e2e {

ProbeContext program_context(std::string identifier) {
  auto app = std::make_shared<const config::AppContext>(
      config::build_context_on_config_thread(config::make_asset_provider()));
  // Passed as a copy of the pointer, because app itself is moved into the result below.
  shell::Context shell = config::to_shell_context(app);
  shell.identifier = std::move(identifier);
  return ProbeContext{std::move(app), std::move(shell)};
}

shell::WindowOptions main_window(std::string url, std::string title, int width, int height) {
  shell::WindowOptions window;
  window.label = "main";
  window.url = std::move(url);
  window.title = std::move(title);
  window.width = width;
  window.height = height;
  return window;
}

decltype(shell::Context::serve_asset) serve_test_page(std::string policy, std::string script_path, std::string page,
                                                      std::string script) {
  // The handler owns its strings, so it can outlive this call, and it copies them into each
  // response to answer repeatedly.
  return [policy = std::move(policy), script_path = std::move(script_path), page = std::move(page),
          script = std::move(script)](std::string_view uri, std::string_view origin) -> Result<shell::AssetResponse> {
    shell::AssetResponse response;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    // Only the end of the address is compared: "/probe.js" matches whatever precedes it, but
    // "/probe.js?v=1" gets the page. An empty script_path would match every request.
    if (uri.ends_with(script_path)) {
      response.content_type = "text/javascript";
      response.body = script;
    } else {
      response.content_type = "text/html";
      response.body = page;
      response.headers.emplace_back("Content-Security-Policy", policy);
    }
    return response;
  };
}

void report_results(shell::Invocation& call) {
  // endl flushes, so a reader on a pipe gets the line at once.
  std::cout << "REPORT " << shell::to_json_text(call.args["results"]) << std::endl;
  call.resolve(nlohmann::json(nullptr));
}

int run_probe(shell::AppBuilder& builder, shell::Context context, shell::RunEventHandler on_run_event) {
  auto app = builder.build(std::move(context));
  if (!app) {
    std::cerr << app.error() << std::endl;
    return 1;
  }
  app.value()->run(std::move(on_run_event));
}

}  // namespace velmora::e2e
