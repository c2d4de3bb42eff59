#pragma once
// The desktop's credential store: one secret per (service, user name).
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace velmora::devices {

// The stored secret, none when there is no entry, or the store's error text (also for a
// secret that is not valid UTF-8).
Result<std::optional<std::string>> read_secret(std::string_view service, std::string_view user);

// Writes the secret, replacing any earlier one; `label` is what the user sees in the store.
Status write_secret(std::string_view service, std::string_view user, std::string_view secret,
                    std::string_view label);

// Removes the entry; a missing entry is success.
Status delete_secret(std::string_view service, std::string_view user);

}  // namespace velmora::devices
