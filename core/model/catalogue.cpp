/*
 * Looks up models in the built-in table, derives their file paths and download addresses, and
 * computes file digests. Paths and addresses come from the same file name, so the two stay in
 * step. Whether a model is installed is judged by size alone; sha256_file reads the whole file for
 * callers that need the full check.
 */
#include "core/model/catalogue.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

namespace velmora::model {

const ModelEntry* model_entry(std::string_view id) {
  for (const auto& row : MODEL_CATALOGUE) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

std::filesystem::path model_path(const ModelEntry& row, const std::filesystem::path& models_dir) {
  return models_dir / std::string(row.file);
}

std::filesystem::path model_part_path(const ModelEntry& row, const std::filesystem::path& models_dir) {
  return models_dir / (std::string(row.file) + ".part");
}

std::string model_url(const ModelEntry& row, std::string_view base_url) {
  return std::string(base_url) + std::string(row.file);
}

// A file of the right size with other content still counts as installed. A file system error
// counts as not installed.
bool model_installed(const ModelEntry& row, const std::filesystem::path& models_dir) {
  std::error_code ec;
  const auto path = model_path(row, models_dir);
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size == row.size;
}

std::string hex_digest(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half goes first, so byte 0x3a becomes "3a".
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail("open " + path.string() + ": " + std::strerror(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(1'048'576);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), file);
    if (n > 0) crypto_hash_sha256_update(&state, block.data(), n);
    // A short read means either the end or an error, and ferror tells which. A file of exactly 1
    // MiB fills one block and ends with a read of 0 bytes.
    if (n < block.size()) {
      if (std::ferror(file)) return fail(std::string("read: ") + std::strerror(errno));
      break;
    }
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex_digest(digest, sizeof digest);
}

std::vector<ModelListEntry> model_list_entries(const std::filesystem::path& models_dir) {
  std::vector<ModelListEntry> entries;
  for (const auto& row : MODEL_CATALOGUE) {
    entries.push_back({std::string(row.id), row.size, model_installed(row, models_dir)});
  }
  return entries;
}

nlohmann::ordered_json to_json(const ModelListEntry& entry) {
  nlohmann::ordered_json j;
  j["id"] = entry.id;
  j["size"] = entry.size;
  j["present"] = entry.present;
  return j;
}

}  // namespace velmora::model
