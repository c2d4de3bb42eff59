#pragma once
// Serves a probe program's own test page: one HTML document under the program's policy and
// one module script, the way the embedded page is served.
#include <string>

#include "shell/context.hpp"

namespace velmora::e2e {

// `script_path` is the script's address ("/probe.js"); every other request gets `page`.
decltype(shell::Context::serve_asset) serve_test_page(std::string policy, std::string script_path, std::string page,
                                                      std::string script);

}  // namespace velmora::e2e
