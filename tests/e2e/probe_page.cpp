#include "tests/e2e/probe_page.hpp"

namespace velmora::e2e {

decltype(shell::Context::serve_asset) serve_test_page(std::string policy, std::string script_path, std::string page,
                                                      std::string script) {
  return [policy = std::move(policy), script_path = std::move(script_path), page = std::move(page),
          script = std::move(script)](std::string_view uri, std::string_view origin) -> Result<shell::AssetResponse> {
    shell::AssetResponse response;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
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

}  // namespace velmora::e2e
