#pragma once
// Downloads a model file with the curl program, resuming into "<file>.part", checks its size
// and SHA-256, and loads it when it is the selected model.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/result.hpp"
#include "core/model/catalogue.hpp"
#include "core/model/speech_model.hpp"

namespace velmora::model {

struct DownloadProgress {
  std::string id;
  std::string phase;  // "downloading", "verifying", "loading", "done"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
nlohmann::ordered_json to_json(const DownloadProgress& progress);

inline constexpr const char* kDownloadEvent = "model-download";
inline constexpr int kDownloadPollMs = 250;

struct DownloadContext {
  ModelSource source;                                     // for loading the selected model
  std::function<void(const DownloadProgress&)> progress;  // "model-download" events
  std::string base_url{kModelBaseUrl};
};

Status run_model_download(const DownloadContext& context, const ModelEntry& row,
                          const std::string& id, const std::filesystem::path& models_dir);

// Loads the selected model ahead of the first dictation; every outcome is dropped.
void preload_model(const ModelSource& source);

}  // namespace velmora::model
