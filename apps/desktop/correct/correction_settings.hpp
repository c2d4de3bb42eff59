#pragma once
// What the correction reads of the user's settings, and where its keys and clients come from.
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.hpp"

namespace velmora::app::correct {

// The settings fields the correction uses; filled from `Settings` by the caller.
struct CorrectionSettings {
  bool correct = true;
  std::string provider;
  std::string ai_model;
  std::string ai_address;
  std::vector<std::string> words;
};

inline constexpr std::string_view kAiKeyService = "dev.brannock.mirel.ai";

// Where keys are stored and how the commands' own HTTP clients are made. The defaults are the
// program's; tests use a service of their own and point made-up hosts at 127.0.0.1.
struct AiContext {
  std::string key_service = std::string(kAiKeyService);
  http::ClientOptions http;
};

}  // namespace velmora::app::correct
