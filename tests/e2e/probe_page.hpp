#pragma once
// What every probe program shares: the program's own context under the probe's identifier,
// one main window for its test page, that page served the way the embedded page is, the
// "REPORT <json>" line, and building and running the app.
#include <memory>
#include <string>

#include "apps/desktop/config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

namespace velmora::e2e {

struct ProbeContext {
  std::shared_ptr<const config::AppContext> app;  // the program's generated context
  shell::Context shell;                          // its shell context, renamed to the probe
};
ProbeContext program_context(std::string identifier);

// One visible "main" window showing `url` (a path of the served page).
shell::WindowOptions main_window(std::string url, std::string title, int width = 800, int height = 600);

// `script_path` is the script's address ("/probe.js"); every other request gets `page`.
decltype(shell::Context::serve_asset) serve_test_page(std::string policy, std::string script_path, std::string page,
                                                      std::string script);

// Prints "REPORT <json>" of the call's "results" and answers it with null.
void report_results(shell::Invocation& call);

// Builds the app and runs it; a failed build prints its error and gives 1.
int run_probe(shell::AppBuilder& builder, shell::Context context, shell::RunEventHandler on_run_event = nullptr);

}  // namespace velmora::e2e
