/*
 * Turns the user's provider choice into a complete target for a request, or into the error that
 * explains what is missing. The id selects a built-in row, the user's address overrides the row's
 * default, and the result is marked local by the row or by the address text. That mark later
 * decides between a single request and a race.
 */
#include "core/correct/providers.hpp"

#include <charconv>

#include "core/unicode/unicode.hpp"

namespace velmora::correct {

namespace {

// Four numbers 0..255 joined by dots, no leading zeros, nothing else.
bool parse_ipv4(std::string_view text, std::array<int, 4>& parts) {
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t length = pos - start;
    // At most three digits keeps the value within 999, so from_chars cannot overflow and its
    // result needs no check. "0" passes, "010" does not.
    if (length == 0 || length > 3 || (length > 1 && text[start] == '0')) return false;
    int value = 0;
    std::from_chars(text.data() + start, text.data() + pos, value);
    if (value > 255) return false;
    parts[static_cast<std::size_t>(i)] = value;
  }
  // Text left over, as in "10.0.0.1.5", makes the whole address invalid.
  return pos == text.size();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// The pointer refers to the constant table, so it stays valid for the whole run and is not to be
// freed.
const ProviderInfo* find_provider(std::string_view id) {
  for (const auto& row : PROVIDERS)
    if (row.id == id) return &row;
  return nullptr;
}

bool is_local_address(std::string_view address) {
  std::string_view host = address;
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    host = address.substr(scheme + 3);
    if (auto next = host.find("://"); next != std::string_view::npos) host = host.substr(0, next);
  }
  if (auto slash = host.find('/'); slash != std::string_view::npos) host = host.substr(0, slash);
  // Must come before the cut at the first colon, which would leave just "[" of an IPv6 address.
  if (host.substr(0, 5) == "[::1]") return true;
  if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  const std::string name = unicode::to_lower(host);
  if (name == "localhost" || ends_with(name, ".local") || ends_with(name, ".lan")) return true;
  std::array<int, 4> ip{};
  if (!parse_ipv4(name, ip)) return false;
  return ip[0] == 10 || ip[0] == 127 || (ip[0] == 169 && ip[1] == 254) || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) ||
         (ip[0] == 192 && ip[1] == 168);
}

Resolution resolve_provider(std::string_view id, std::string_view address, std::string_view model,
                            std::string_view key) {
  const ProviderInfo* row = find_provider(id);
  if (row == nullptr) return CorrectionError::of(ErrorKind::noProvider);
  std::string_view chosen = unicode::trim(address);
  if (chosen.empty()) chosen = row->address;
  while (!chosen.empty() && chosen.back() == '/') chosen.remove_suffix(1);
  // Reached by "custom" without an address, and by an address of slashes alone, which does not
  // fall back to the row's default. A missing address is reported before a missing key.
  if (chosen.empty()) return CorrectionError::of(ErrorKind::noProvider);
  const std::string_view trimmed_key = unicode::trim(key);
  if (row->needsKey && trimmed_key.empty()) return CorrectionError::of(ErrorKind::noKey);
  ResolvedProvider resolved;
  // The views point into the caller's strings or the table; copying them lets the result outlive
  // the arguments.
  resolved.address = std::string(chosen);
  resolved.model = std::string(unicode::trim(model));
  resolved.key = std::string(trimmed_key);
  resolved.format = row->format;
  // A row that is not local becomes local when the user points it at, say, 10.0.0.2.
  resolved.local = row->local || is_local_address(chosen);
  return resolved;
}

std::string_view format_name(ProviderFormat format) {
  return format == ProviderFormat::anthropic ? "anthropic" : "openAi";
}

nlohmann::ordered_json provider_json(const ProviderInfo& info) {
  // ordered_json keeps the keys in the order they are added here.
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["name"] = info.name;
  out["format"] = format_name(info.format);
  out["address"] = info.address;
  out["needsKey"] = info.needsKey;
  out["local"] = info.local;
  out["suggested"] = info.suggested;
  return out;
}

}  // namespace velmora::correct
