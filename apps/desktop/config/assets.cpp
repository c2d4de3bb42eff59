/*
 * Answers a window's page requests from a table of brotli-compressed files. serve_asset reduces
 * the address to a path, tries a few file names in turn through AssetProvider::get, and adds the
 * headers; HTML also gets the security policy extended with the hashes that belong to that
 * document. Lookups are binary searches, so the tables must be sorted by path. Files are
 * decompressed anew on each get, with nothing cached.
 */
#include "apps/desktop/config/assets.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

#include "core/unicode/unicode.hpp"

namespace velmora::config {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// lower_bound gives the first entry not less than path, so equality still has to be tested. In a
// table out of byte order an existing path could be missed. The pointer refers to the table
// itself.
template <class Entry>
const Entry* find_sorted(std::span<const Entry> entries, std::string_view path) {
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, from left to right: "a%20b" becomes "a b", and "%2541" becomes "%41" and no
// further. An escape that is cut short or has a non-hex digit stays as written, as in "100%" or
// "%zz".
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // The repair waits until all bytes are decoded, because one character may span several escapes,
  // as "%C3%A9" does.
  return unicode::to_valid_utf8(bytes);
}

// The views point into text, which must outlive them. Leading, trailing and repeated whitespace
// produces no empty words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f')) {
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                                text[i] == '\f')) {
      ++i;
    }
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  std::uint8_t buffer[16384];
  BrotliDecoderResult result;
  // All input is handed over at once, so the loop repeats only to empty a full output buffer. A
  // truncated stream asks for more input instead, leaves the loop and is refused below.
  do {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Placed before the result is tested so that both returns free the decoder.
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream make it a different file than was stored.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// A missing path and a damaged file look the same to the caller, so serve_asset goes on to its
// next candidate in both cases.
std::optional<std::string> AssetProvider::get(std::string_view path) const {
  const AssetEntry* entry = find_sorted(table_.files, path);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->stored);
}

std::vector<CspHash> AssetProvider::policy_hashes(std::string_view document_path) const {
  std::vector<CspHash> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  if (const DocumentHashes* doc = find_sorted(table_.document_hashes, document_path)) {
    hashes.insert(hashes.end(), doc->hashes.begin(), doc->hashes.end());
  }
  return hashes;
}

std::string request_path(std::string_view uri) {
  // Cut before the search for "://", so an address inside the query is not taken for the origin,
  // and before decoding, so an escaped "%3F" stays part of the path.
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  // What follows the origin: skip "scheme://authority".
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    auto slash = uri.find('/', scheme + 3);
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  if (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  std::string path = percent_decode(uri);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},     {".ico", "image/x-icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},    {".ttf", "font/ttf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  // Looks for the dot in the last path component alone, so "/v1.2/readme" has no extension and
  // gets the fallback type. Case does not matter: "LOGO.PNG" is image/png.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = unicode::to_lower(name.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (ext == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// Splits the policy into directives, adds the hashes and joins it again in the original order.
// "script-src 'self'" with the script hash "'sha256-x'" becomes "script-src 'self' 'sha256-x'".
std::string build_served_policy(std::string_view policy, std::span<const CspHash> hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  while (!policy.empty()) {
    auto semi = policy.find(';');
    std::string_view piece = policy.substr(0, semi);
    policy = semi == std::string_view::npos ? std::string_view() : policy.substr(semi + 1);
    auto parts = words(piece);
    // Drops the empty pieces that a trailing or doubled ";" leaves.
    if (parts.empty()) continue;
    Directive d{std::string(parts[0]), {}};
    for (std::size_t i = 1; i < parts.size(); ++i) d.sources.emplace_back(parts[i]);
    directives.push_back(std::move(d));
  }
  for (const CspHash& hash : hashes) {
    std::string_view name = hash.kind == CspHashKind::script ? "script-src" : "style-src";
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      directives.push_back({std::string(name), {}});
      // push_back may have moved the vector's storage, so the iterator has to be taken afresh.
      it = directives.end() - 1;
    }
    auto& sources = it->sources;
    // Matters most for a directive just created: once it exists, browsers stop falling back to
    // default-src for that kind, and a lone hash would shut out the page's own files.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    if (std::find(sources.begin(), sources.end(), hash.value) == sources.end()) sources.emplace_back(hash.value);
  }
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

Result<AssetResponse> serve_asset(const AssetProvider& assets, std::string_view request_uri,
                                  std::string_view origin, std::optional<std::string_view> policy) {
  const std::string path = request_path(request_uri);
  // For "settings" these are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". The order is the precedence, and the last entry lets a path known only to the
  // page's own routing load the entry document. The request therefore fails only when that
  // document cannot be read either.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> body = assets.get(candidate);
    if (!body) continue;
    AssetResponse response;
    response.path = candidate;
    response.body = std::move(*body);
    // The type of the file that answers: a missing path answered by the entry document
    // is HTML, whatever its name said.
    response.content_type = content_type_for(candidate);
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    // Tests the file that answers, not the requested name, so a fallback to "/index.html" also
    // carries the policy, with that document's hashes.
    if (ends_with(candidate, ".html") && policy) {
      std::vector<CspHash> hashes = assets.policy_hashes(candidate);
      response.headers.emplace_back("Content-Security-Policy", build_served_policy(*policy, hashes));
    }
    return response;
  }
  return fail("asset not found: " + path);
}

}  // namespace velmora::config
