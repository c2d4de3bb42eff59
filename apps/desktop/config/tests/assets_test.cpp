/*
 * Tests how compressed page files are looked up, how a request address becomes a path and a
 * content type, and how hashes are merged into the Content-Security-Policy of a served document.
 * The provider and serving tests run on a small table that Fixture compresses at run time, while
 * the EmbeddedPage tests run on the table from make_asset_provider. Policies are mostly compared
 * after directives() has split them into a map, so the order of directives and their spacing don't
 * count there, but the order of sources within a directive does.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/desktop/config/app_config.hpp"
#include "apps/desktop/config/assets.hpp"

namespace velmora::config {
namespace {

// `size` goes in as the capacity of the buffer and comes back as the number of bytes written. The
// resize then drops the unused tail, which would otherwise follow the stream as extra bytes, and
// brotli_decompress is expected to refuse those.
std::string compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The span owns nothing, so `s` must outlive it. Temporaries passed straight into a call are fine,
// because they live until the end of the full expression.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A small table in the generated form: sorted paths, one file that does not decompress.
struct Fixture {
  // The map keeps its paths in byte order, which gives `files` the sorted order of a generated
  // table. Its nodes don't move on insertion, so spans into the values stay valid, but a copied
  // Fixture would have `files` pointing into the original's strings.
  std::map<std::string, std::string> stored;
  std::vector<AssetEntry> files;
  // These hashes go with every document, while `about_hashes` is tied to /about.html alone.
  std::vector<CspHash> scripts = {{CspHashKind::script, "'sha256-c2NyaXB0='"}};
  std::vector<CspHash> about_hashes = {{CspHashKind::style, "'sha256-c3R5bGU='"}};
  std::vector<DocumentHashes> documents;

  // Without the index the fallback for unknown paths has nothing to land on, which is the failure
  // case of the last ServeAsset test.
  explicit Fixture(bool with_index = true) {
    if (with_index) stored["/index.html"] = compress("<!doctype html><p>entry</p>");
    stored["/about.html"] = compress("<p>about</p>");
    stored["/assets/app.js"] = compress("console.log('app')");
    stored["/assets/app.css"] = compress("p{color:red}");
    stored["/docs/index.html"] = compress("<p>docs</p>");
    // Keeping five bytes cuts the stream short, so the path is in the table but its content can't
    // be decoded.
    stored["/broken.html"] = compress("<p>broken</p>").substr(0, 5);
    stored["/a b/ü.txt"] = compress("spaced");
    // Has to run after the last change to `stored`: each entry points at the bytes of a map value,
    // and assigning that value again could leave the span dangling.
    for (const auto& [path, data] : stored) files.push_back({path, bytes(data)});
    documents = {{"/about.html", about_hashes}, {"/index.html", {}}};
  }
  // The entries carry spans into this fixture's strings, so keep the fixture alive as long as the
  // provider is used.
  AssetProvider provider() const { return AssetProvider(AssetTable{files, scripts, documents}); }
};

const std::string kHtml = "<!doctype html><p>entry</p>";

TEST(AssetProvider, GetDecompressesByExactPath) {
  Fixture f;
  AssetProvider p = f.provider();
  EXPECT_EQ(p.get("/index.html"), kHtml);
  EXPECT_EQ(p.get("/assets/app.js"), "console.log('app')");
  // Paths match byte for byte, so another letter case or a lacking leading slash finds nothing. A
  // stream that fails to decode gives the same empty answer as a path that isn't there.
  EXPECT_FALSE(p.get("/Index.html"));
  EXPECT_FALSE(p.get("index.html"));
  EXPECT_FALSE(p.get("/broken.html"));
  EXPECT_FALSE(p.get("/missing"));
  // Iteration lists the entry that can't be decoded as well, and hands out the stored bytes still
  // compressed. The first one is "/a b/ü.txt", because a space sorts before any letter.
  EXPECT_EQ(p.iterate().size(), f.files.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.iterate()[0].stored.data()), p.iterate()[0].stored.size()),
            f.stored.begin()->second);
}

TEST(AssetProvider, PolicyHashesAreTheScriptsThenTheDocumentsOwn) {
  Fixture f;
  AssetProvider p = f.provider();
  auto values = [](const std::vector<CspHash>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) out.emplace_back(h.value);
    return out;
  };
  EXPECT_EQ(values(p.policy_hashes("/index.html")), std::vector<std::string>{"'sha256-c2NyaXB0='"});
  EXPECT_EQ(values(p.policy_hashes("/about.html")),
            (std::vector<std::string>{"'sha256-c2NyaXB0='", "'sha256-c3R5bGU='"}));
  // A path without a document entry still gets the shared script hashes rather than an empty list.
  EXPECT_EQ(values(p.policy_hashes("/nothing.html")), std::vector<std::string>{"'sha256-c2NyaXB0='"});
}

TEST(Brotli, DecompressesOnlyWholeValidStreams) {
  // A long run of one character shrinks to a tiny stream, so the output is far larger than the
  // input and its size can't be guessed from the stored length.
  const std::string text(100000, 'x');
  const std::string stored = compress(text);
  EXPECT_EQ(brotli_decompress(bytes(stored)), text);
  // One byte too few, bytes after the end of the stream, and no input at all must each give no
  // value rather than partial text.
  EXPECT_FALSE(brotli_decompress(bytes(stored.substr(0, stored.size() - 1))));
  EXPECT_FALSE(brotli_decompress(bytes(stored + "junk")));
  EXPECT_FALSE(brotli_decompress({}));
  // An empty text still compresses to a non-empty stream, and decoding it gives an empty string,
  // which is distinct from the missing value above.
  EXPECT_EQ(brotli_decompress(bytes(compress(""))), "");
}

TEST(RequestPath, NormalisesTheAddress) {
  // The query and fragment are dropped, then one slash is taken from each end, so "/assets//"
  // gives "assets/" and "//twice" gives "/twice". An empty remainder becomes index.html. Escapes
  // are decoded once: "100%25" ends as "100%", and malformed ones such as "%zz" stay as written. A
  // byte that isn't valid UTF-8, as in "%FF", becomes U+FFFD, the three bytes EF BF BD. An address
  // without a scheme is taken as a path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"velmora://localhost", "index.html"},
      {"velmora://localhost/", "index.html"},
      {"velmora://localhost/index.html", "index.html"},
      {"velmora://localhost/index.html/", "index.html"},
      {"velmora://localhost/settings?section=ai#top", "settings"},
      {"velmora://localhost/?x=/y", "index.html"},
      {"velmora://localhost/assets//", "assets/"},
      {"velmora://localhost//twice", "/twice"},
      {"velmora://localhost/%61ssets/app.js", "assets/app.js"},
      {"velmora://localhost/a%20b/%C3%BC.txt", "a b/ü.txt"},
      {"velmora://localhost/%FF.html", "\xEF\xBF\xBD.html"},
      {"velmora://localhost/100%25", "100%"},
      {"velmora://localhost/%zz%4", "%zz%4"},
      {"/assets/app.css", "assets/app.css"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(request_path(uri), path) << uri;
}

TEST(ContentType, ByExtension) {
  // The extension is compared without regard to case, as ".PNG" shows, and is looked for in the
  // last path segment only, so the dot in "/dir.v2/file" doesn't count. Unknown or absent
  // extensions get the generic binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},      {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"}, {"/icon.PNG", "image/png"},
      {"/font.woff2", "font/woff2"},     {"/data.bin", "application/octet-stream"},
      {"/settings", "application/octet-stream"}, {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// Cuts the policy at semicolons and takes the first word of each piece as the directive name and
// the rest as its sources, in order.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream pieces(policy);
  std::string piece;
  while (std::getline(pieces, piece, ';')) {
    std::stringstream words(piece);
    std::string name, word;
    // A piece of nothing but whitespace, as between ";;", holds no directive.
    if (!(words >> name)) continue;
    // Browsers use only the first of two directives with the same name, so a second one would be
    // silently ignored; here it fails the test.
    EXPECT_FALSE(out.contains(name)) << "directive twice: " << name;
    // Makes the map entry even when no source follows, so a bare directive still shows up in
    // comparisons.
    auto& sources = out[name];
    while (words >> word) sources.push_back(word);
  }
  return out;
}

TEST(ServedPolicy, AddsTheScriptHashAfterSelfOnly) {
  const CspHash hash{CspHashKind::script, "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
  const std::string served = build_served_policy(kContentSecurityPolicy, std::span(&hash, 1));
  auto got = directives(served);
  auto want = directives(std::string(kContentSecurityPolicy));
  // The configured policy has seven directives and already includes script-src, so adding a script
  // hash must not create an eighth.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got["script-src"], (std::vector<std::string>{"'self'", std::string(hash.value)}));
  // With script-src taken out of both maps, the equality below proves that the other directives
  // were left alone.
  got.erase("script-src");
  want.erase("script-src");
  EXPECT_EQ(got, want);
  // Equal first and last positions mean the hash occurs once. Both would also be equal if it were
  // absent, but the script-src check above rules that out.
  EXPECT_EQ(served.find(hash.value), served.rfind(hash.value));
}

TEST(ServedPolicy, Cases) {
  const CspHash script{CspHashKind::script, "'sha256-s='"};
  const CspHash style{CspHashKind::style, "'sha256-t='"};
  struct Case {
    std::string name, policy;
    std::vector<CspHash> hashes;
    std::map<std::string, std::vector<std::string>> want;
  };
  const std::vector<Case> cases = {
      {"no hashes leaves it alone", "default-src 'self'; script-src 'self'", {},
       {{"default-src", {"'self'"}}, {"script-src", {"'self'"}}}},
      {"self put first where missing", "script-src https://cdn.example", {script},
       {{"script-src", {"'self'", "https://cdn.example", "'sha256-s='"}}}},
      {"style hash into style-src", "style-src 'unsafe-inline'; script-src 'self'", {style},
       {{"style-src", {"'self'", "'unsafe-inline'", "'sha256-t='"}}, {"script-src", {"'self'"}}}},
      {"missing directive is made", "default-src 'none'", {script},
       {{"default-src", {"'none'"}}, {"script-src", {"'self'", "'sha256-s='"}}}},
      {"a hash given twice lands once", "script-src 'self'", {script, script},
       {{"script-src", {"'self'", "'sha256-s='"}}}},
      {"odd spacing and empty pieces", "  default-src   'self' ;; ;script-src\t'self'  ", {script},
       {{"default-src", {"'self'"}}, {"script-src", {"'self'", "'sha256-s='"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(directives(build_served_policy(c.policy, c.hashes)), c.want) << c.name;
  // Compares raw text because directives() hides spacing: pieces are joined by a semicolon and one
  // space, with nothing after the last.
  EXPECT_EQ(build_served_policy("default-src 'self';  img-src data:", {}), "default-src 'self'; img-src data:");
}

// The marker tells an absent header from one with an empty value. Names are compared
// case-sensitively, and the first match wins.
std::string header(const AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

TEST(ServeAsset, AnswersEveryRequestByTheLookupRules) {
  Fixture f;
  AssetProvider p = f.provider();
  struct Case {
    std::string uri, served, type;
    bool policy;
  };
  // A path is served as itself, with ".html" added, or with "/index.html" added, and otherwise the
  // entry document answers. So "/about" gives /about.html, "/docs" gives /docs/index.html and
  // "/settings" gives /index.html. A file that can't be decoded counts as missing, and even an
  // unknown ".js" address is answered with the HTML entry.
  const std::vector<Case> cases = {
      {"velmora://localhost/", "/index.html", "text/html", true},
      {"velmora://localhost", "/index.html", "text/html", true},
      {"velmora://localhost/settings", "/index.html", "text/html", true},
      {"velmora://localhost/index.html/", "/index.html", "text/html", true},
      {"velmora://localhost/index.html?lang=nl", "/index.html", "text/html", true},
      {"velmora://localhost/assets/app.js", "/assets/app.js", "text/javascript", false},
      {"velmora://localhost/assets/app.css#x", "/assets/app.css", "text/css", false},
      {"velmora://localhost/%61ssets/app.js", "/assets/app.js", "text/javascript", false},
      {"velmora://localhost/a%20b/%C3%BC.txt", "/a b/ü.txt", "text/plain", false},
      {"velmora://localhost/about", "/about.html", "text/html", true},
      {"velmora://localhost/docs", "/docs/index.html", "text/html", true},
      {"velmora://localhost/docs/", "/docs/index.html", "text/html", true},
      {"velmora://localhost/broken.html", "/index.html", "text/html", true},
      {"velmora://localhost/ASSETS/app.js", "/index.html", "text/html", true},
      {"velmora://localhost/missing.js", "/index.html", "text/html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto r = serve_asset(p, c.uri, "velmora://localhost", kContentSecurityPolicy);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->path, c.served);
    EXPECT_EQ(r->content_type, c.type);
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "velmora://localhost");
    EXPECT_EQ(header(*r, "Content-Security-Policy") != "<none>", c.policy);
    // The lookup is dereferenced unchecked, so `served` in a new case must name a fixture file
    // that decodes.
    EXPECT_EQ(r->body, *p.get(c.served));
  }
}

TEST(ServeAsset, PolicyCarriesTheDocumentsHashes) {
  Fixture f;
  AssetProvider p = f.provider();
  auto index = serve_asset(p, "velmora://localhost/", "velmora://localhost", kContentSecurityPolicy);
  ASSERT_TRUE(index.ok());
  auto d = directives(header(*index, "Content-Security-Policy"));
  EXPECT_EQ(d["script-src"], (std::vector<std::string>{"'self'", "'sha256-c2NyaXB0='"}));
  // The style hash of /about.html must not leak into the entry document, whose style-src stays as
  // configured.
  EXPECT_EQ(d["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  auto about = serve_asset(p, "velmora://localhost/about", "velmora://localhost", kContentSecurityPolicy);
  ASSERT_TRUE(about.ok());
  d = directives(header(*about, "Content-Security-Policy"));
  EXPECT_EQ(d["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'", "'sha256-c3R5bGU='"}));
}

TEST(ServeAsset, NoPolicyConfiguredMeansNoHeader) {
  Fixture f;
  // Without a policy even an HTML document goes out with no policy header, and the origin "null"
  // is passed on as given.
  auto r = serve_asset(f.provider(), "velmora://localhost/", "null", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(header(*r, "Content-Security-Policy"), "<none>");
  EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "null");
}

TEST(ServeAsset, WithoutAnEntryDocumentAMissingPathFails) {
  Fixture f(false);
  auto r = serve_asset(f.provider(), "velmora://localhost/settings/", "velmora://localhost", kContentSecurityPolicy);
  ASSERT_FALSE(r.ok());
  // The error names the normalised path, so "/settings/" is reported without its slashes.
  EXPECT_EQ(r.error(), "asset not found: settings");
  // Only the fallback depends on the entry document; other pages are still found, and an empty
  // origin is no error.
  EXPECT_TRUE(serve_asset(f.provider(), "velmora://localhost/about", "", kContentSecurityPolicy).ok());
}

// The page built with the program.
TEST(EmbeddedPage, HoldsOneDocumentOneScriptOneStyleSheet) {
  AssetProvider p = make_asset_provider();
  std::vector<std::string> paths, scripts, styles;
  for (const AssetEntry& e : p.iterate()) {
    paths.emplace_back(e.path);
    auto body = p.get(e.path);
    ASSERT_TRUE(body.has_value()) << e.path;
    if (e.path.ends_with(".js")) {
      scripts.emplace_back(e.path);
      // A script stored uncompressed would be as long as its body and fail here.
      EXPECT_LT(e.stored.size(), body->size()) << "stored compressed";
    }
    if (e.path.ends_with(".css")) styles.emplace_back(e.path);
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // is_sorted accepts equal neighbours, so duplicates need this separate check.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_TRUE(scripts[0].starts_with("/assets/index-"));
  EXPECT_TRUE(styles[0].starts_with("/assets/index-"));

  const std::string index = *p.get("/index.html");
  // Matches the full tag with the file name from the table, so a page that refers to a script of
  // another build fails.
  EXPECT_NE(index.find("<script type=\"module\" crossorigin src=\"" + scripts[0] + "\">"), std::string::npos) << index;
  EXPECT_NE(index.find("<link rel=\"stylesheet\" crossorigin href=\"" + styles[0] + "\">"), std::string::npos)
      << index;
  EXPECT_NE(index.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(index.find("<title>Velmora</title>"), std::string::npos);
  // The policy has no 'unsafe-inline' for scripts, so a browser would block an inline script whose
  // hash isn't listed.
  EXPECT_EQ(index.find("<script>"), std::string::npos) << "no inline script";
}

// The build's feedback intake settings are what the page posts with, and have the intake's
// form: an HTTPS address on the intake path and a 43-character base64url token.
TEST(EmbeddedPage, CarriesTheBuildsFeedbackIntake) {
  const std::string endpoint = VELMORA_FEEDBACK_ENDPOINT, key = VELMORA_FEEDBACK_API_KEY;
  if (endpoint.empty() || key.empty()) GTEST_SKIP() << "this build has no feedback intake";
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/webhook/mirel-feedback")) << endpoint;
  EXPECT_EQ(key.size(), 43u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
      << key;

  AssetProvider p = make_asset_provider();
  std::string script;
  for (const AssetEntry& e : p.iterate()) {
    // With several scripts the last would win; the test above requires exactly one.
    if (e.path.ends_with(".js")) script = *p.get(e.path);
  }
  // Searching the decompressed script shows that the page and this program were built with the
  // same settings.
  EXPECT_NE(script.find(endpoint), std::string::npos);
  EXPECT_NE(script.find(key), std::string::npos);
}

TEST(EmbeddedPage, ScriptHashIsTheDigestOfTheServedScript) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  AssetProvider p = make_asset_provider();
  std::string script_path;
  for (const AssetEntry& e : p.iterate()) {
    if (e.path.ends_with(".js")) script_path = e.path;
  }
  // The digest covers the decompressed text, because that is what the browser receives and hashes.
  const std::string script = *p.get(script_path);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The length macro includes the terminating zero, which lets the buffer be appended as a C
  // string below.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected = std::string("'sha256-") + b64 + "'";
  // The opening quote and "sha256-" take 8 characters, 32 digest bytes take 44 in padded base64,
  // and the closing quote makes 53.
  EXPECT_EQ(expected.size(), 53u);

  auto hashes = p.policy_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHashKind::script);
  EXPECT_EQ(hashes[0].value, expected);

  auto r = serve_asset(p, "velmora://localhost/", "velmora://localhost", kContentSecurityPolicy);
  ASSERT_TRUE(r.ok());
  auto d = directives(header(*r, "Content-Security-Policy"));
  EXPECT_EQ(d["script-src"], (std::vector<std::string>{"'self'", expected}));
  // `script_path` starts with a slash, so it can be appended directly to the origin.
  auto js = serve_asset(p, "velmora://localhost" + script_path, "velmora://localhost", kContentSecurityPolicy);
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(js->content_type, "text/javascript");
  EXPECT_EQ(header(*js, "Content-Security-Policy"), "<none>");
  EXPECT_EQ(js->body, script);
}

}  // namespace
}  // namespace velmora::config
