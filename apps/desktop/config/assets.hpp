#pragma once
// The embedded web page: its compressed files, the policy hashes of its scripts, and the
// rules by which a window's request for a page address is answered.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::config {

enum class CspHashKind { script, style };

struct CspHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view value;  // a policy source, e.g. "'sha256-…='"
};

struct AssetEntry {
  std::string_view path;                 // "/index.html", "/assets/…"; matched exactly
  std::span<const unsigned char> stored;  // one brotli stream
};

struct DocumentHashes {
  std::string_view path;
  std::span<const CspHash> hashes;
};

// Constant data; `files` and `document_hashes` are sorted by path (byte order).
struct AssetTable {
  std::span<const AssetEntry> files;
  std::span<const CspHash> script_hashes;
  std::span<const DocumentHashes> document_hashes;
};

// The page as built with the program (generated at build time).
AssetTable embedded_page();

class AssetProvider {
 public:
  explicit AssetProvider(AssetTable table) : table_(table) {}

  void setup() const {}
  // The decompressed file, or nothing when there is no such path or it does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // Every entry with its stored (compressed) bytes.
  std::span<const AssetEntry> iterate() const { return table_.files; }
  // The script hashes, then the extra hashes of that one document.
  std::vector<CspHash> policy_hashes(std::string_view document_path) const;

 private:
  AssetTable table_;
};

inline AssetProvider make_asset_provider() { return AssetProvider(embedded_page()); }

// One brotli stream decompressed; nothing when it is not a complete, valid stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored);

// The path of a request address, as looked up: query and fragment dropped, one trailing
// "/" dropped, percent-decoded (bad UTF-8 replaced), one leading "/" dropped, "" → "index.html".
std::string request_path(std::string_view request_uri);

// The content type of a file path by its extension.
std::string content_type_for(std::string_view path);

// The policy with each script hash added to script-src and each style hash to style-src
// ("'self'" put first into a directive that lacks it).
std::string build_served_policy(std::string_view policy, std::span<const CspHash> hashes);

struct AssetResponse {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request of a window: `request_uri` is the full address, `origin` the
// requesting page's origin, `policy` the configured content security policy (if any).
Result<AssetResponse> serve_asset(const AssetProvider& assets, std::string_view request_uri,
                                  std::string_view origin, std::optional<std::string_view> policy);

}  // namespace velmora::config
