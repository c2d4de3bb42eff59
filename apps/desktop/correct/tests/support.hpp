#pragma once
#include "shell/log.hpp"
// Shared pieces of the correction tests: a key store of the test's own, captured log lines.
#include <memory>
#include <sstream>
#include <string>

#include "apps/desktop/correct/correction_settings.hpp"

namespace velmora::app::correct::testing {

// A context with a credential-store service name no other test process uses.
AiContext own_context(const std::string& host_alias = {}, int port = 0);

// Stores a secret the way another tool would (secret-tool), even an empty one.
void foreign_store(const AiContext& context, const std::string& provider, const std::string& secret);

// Captures what the correction logs while it lives.
using LogCapture = log::Capture;

}  // namespace velmora::app::correct::testing
