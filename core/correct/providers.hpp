#pragma once
// The built-in AI services and the resolution of the user's choice into where and how to send
// a correction request.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "core/correct/correction_error.hpp"

namespace velmora::correct {

enum class ProviderFormat { anthropic, openAi };

struct ProviderInfo {
  std::string_view id;
  std::string_view name;
  ProviderFormat format;
  std::string_view address;  // default base address, no trailing '/'; empty for "custom"
  bool needsKey;
  bool local;
  std::string_view suggested;
};

inline constexpr std::array<ProviderInfo, 9> PROVIDERS = {{
    {"anthropic", "Anthropic", ProviderFormat::anthropic, "https://api.anthropic.com", true, false, "claude-haiku-5-5"},
    {"openai", "OpenAI", ProviderFormat::openAi, "https://api.openai.com/v1", true, false, ""},
    {"gemini", "Google Gemini", ProviderFormat::openAi, "https://generativelanguage.googleapis.com/v1beta/openai", true,
     false, "gemini-3.5-flash-lite"},
    {"mistral", "Mistral", ProviderFormat::openAi, "https://api.mistral.ai/v1", true, false, "mistral-small-latest"},
    {"groq", "Groq", ProviderFormat::openAi, "https://api.groq.com/openai/v1", true, false, ""},
    {"openrouter", "OpenRouter", ProviderFormat::openAi, "https://openrouter.ai/api/v1", true, false, ""},
    {"ollama", "Ollama", ProviderFormat::openAi, "http://localhost:11434/v1", false, true, ""},
    {"lmstudio", "LM Studio", ProviderFormat::openAi, "http://localhost:1234/v1", false, true, ""},
    {"custom", "Custom (OpenAI-compatible)", ProviderFormat::openAi, "", false, false, ""},
}};

struct ResolvedProvider {
  std::string address;  // never empty, no trailing '/'
  std::string model;    // trimmed; may be empty
  std::string key;      // trimmed; may be empty
  ProviderFormat format = ProviderFormat::openAi;
  bool local = false;
};

using Resolution = std::variant<ResolvedProvider, CorrectionError>;

// Exact, case-sensitive lookup; nullptr when no row has this id.
const ProviderInfo* find_provider(std::string_view id);

// noProvider or noKey on failure; never anything else.
Resolution resolve_provider(std::string_view id, std::string_view address, std::string_view model,
                            std::string_view key);

// Whether the address names this machine or a private network; pure text, no lookups.
bool is_local_address(std::string_view address);

std::string_view format_name(ProviderFormat format);  // "anthropic" or "openAi"
nlohmann::ordered_json provider_json(const ProviderInfo& info);

}  // namespace velmora::correct
