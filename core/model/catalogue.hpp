/*
 * Holds the fixed table of models and declares the helpers that work from one of its rows. A
 * caller finds a row by id with model_entry and passes it on to get paths, an address or the
 * install state. hex_digest and sha256_file do not use the table and work on plain bytes and
 * files.
 */
#pragma once
// The three speech models the program knows, where they live and whether one is installed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/result.hpp"

namespace velmora::model {

struct ModelEntry {
  std::string_view id;
  std::string_view file;
  // Lower-case hex, because it is compared as text with what sha256_file returns.
  std::string_view sha256;
  // The exact byte count: a file one byte off does not count as installed.
  std::uint64_t size;
};

inline constexpr std::array<ModelEntry, 3> MODEL_CATALOGUE{{
    {"base", "ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
     147'951'465},
    {"small", "ggml-small.bin", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
     487'601'967},
    {"turbo", "ggml-large-v3-turbo-q5_0.bin",
     "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", 574'041'195},
}};

// Where the model files are published; each file's address is this followed by its name.
inline constexpr std::string_view kModelBaseUrl =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

// Null for an unknown id; otherwise a pointer into the constant table, which the caller must not
// free.
const ModelEntry* model_entry(std::string_view id);
std::filesystem::path model_path(const ModelEntry& row, const std::filesystem::path& models_dir);
std::filesystem::path model_part_path(const ModelEntry& row, const std::filesystem::path& models_dir);
std::string model_url(const ModelEntry& row, std::string_view base_url = kModelBaseUrl);
bool model_installed(const ModelEntry& row, const std::filesystem::path& models_dir);

std::string hex_digest(const unsigned char* bytes, std::size_t n);
Result<std::string> sha256_file(const std::filesystem::path& path);

struct ModelListEntry {
  std::string id;
  std::uint64_t size = 0;
  bool present = false;
};
std::vector<ModelListEntry> model_list_entries(const std::filesystem::path& models_dir);
nlohmann::ordered_json to_json(const ModelListEntry& entry);

}  // namespace velmora::model
