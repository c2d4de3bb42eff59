/*
 * Finds, fetches and installs a newer build of the running program. Updater::check asks the
 * endpoints in turn and makes a Release from the first usable manifest.
 * Updater::download_and_install takes a Release, fetches the package into memory, verifies its
 * signature, holds the signed version and platform against the release and the running program,
 * and only then lets replace_file swap the program file. Versions go through parse_version and
 * to_string on both sides, so "v1.2.3" and "1.2.3" end up as the same text. Failures come back as
 * messages in a Result or Status.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/common/bounded_json.hpp"
#include "core/http/http_client.hpp"
#include "core/http/status_text.hpp"
#include "shell/minisign.hpp"

namespace velmora::shell {
namespace {

constexpr std::chrono::seconds kFeedTimeout{30};
// Covers connecting only. The transfer has no overall limit, so a slow download may go on as long
// as it keeps moving.
constexpr long kConnectTimeoutSeconds = 30;
// A download that moves less than one byte a second for a minute has stalled.
constexpr long kStallSeconds = 60;
// 512 * 1,048,576 = 536,870,912 bytes. The whole package is held in memory until it is verified,
// so this also bounds that memory.
constexpr std::size_t kMaxPackage = std::size_t{512} << 20;

// Gives an empty path when the link cannot be read; replace_file refuses an empty target, so the
// failure shows up at install time.
std::filesystem::path running_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts one spelling for each value: "0" is 0, but "" and "01" give nothing. A number past 64
// bits, such as 18446744073709551616, makes from_chars report an error and gives nothing too.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "", "2" and an empty text gives one empty part; callers
// rely on this to refuse stray separators. The parts are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::string fill_target(std::string endpoint) {
  constexpr std::string_view placeholder = "{{target}}";
  // The search resumes where the replacement begins. That ends because kUpdateTarget does not
  // itself contain the placeholder.
  for (auto at = endpoint.find(placeholder); at != std::string::npos; at = endpoint.find(placeholder, at))
    endpoint.replace(at, placeholder.size(), kUpdateTarget);
  return endpoint;
}

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Shared by download() and on_body during one transfer. The callback can only stop curl by
// returning a short count, which curl reports as a plain write error, so the real reason is left
// in these fields.
struct Download {
  CURL* easy = nullptr;
  std::vector<std::uint8_t> bytes;
  long refused_status = 0;  // set when the answer's status ended the transfer
  bool redirected = false;  // the answer is a redirect; its body is not read
  bool too_big = false;
};

bool success_status(long status) { return status >= 200 && status <= 299; }
bool redirect_status(long status) { return status >= 300 && status <= 399; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& download = *static_cast<Download*>(user);
  // The headers are in before the first body byte, so the status is already known and the body of
  // a refusal or redirect is never stored.
  long status = 0;
  curl_easy_getinfo(download.easy, CURLINFO_RESPONSE_CODE, &status);
  if (redirect_status(status)) {
    download.redirected = true;
    return 0;
  }
  if (!success_status(status)) {
    download.refused_status = status;
    return 0;
  }
  const std::size_t n = size * count;
  // Tested before the bytes are appended, so the buffer never grows past the limit even when the
  // server announced no length.
  if (download.bytes.size() + n > kMaxPackage) {
    download.too_big = true;
    return 0;
  }
  download.bytes.insert(download.bytes.end(), data, data + n);
  return n;
}

std::string refused(long status) { return "Download request failed with status: " + http::status_text(status); }

// https, or plain http to 127.0.0.1 (the tests' servers).
bool package_address_allowed(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool allowed = false;
  // Both start as null so that curl_free can run on every path, including when an earlier step of
  // the chain failed.
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    // These views point into curl's strings, so the verdict has to be reached before the strings
    // are freed below.
    const std::string_view s(scheme), h(host);
    allowed = s == "https" || (s == "http" && h == "127.0.0.1");
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return allowed;
}

// Follows redirects itself, so that every address on the way is checked.
Result<std::vector<std::uint8_t>> download(std::string url) {
  constexpr int kMaxRedirects = 10;
  // Each pass makes one request with a fresh handle. Up to 10 redirects are followed, so the
  // eleventh request is the last, and a redirect from that one is an error.
  for (int redirects = 0;; ++redirects) {
    if (!package_address_allowed(url)) return fail(std::string(kNotHttps));
    if (auto checked = http::check_request(http::Request{.url = url}); !checked) return checked.take_error();
    std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    if (!easy) return fail("download: curl could not start");
    Download state;
    state.easy = easy.get();
    // Starts out empty so that the code below can tell whether curl wrote a more detailed message.
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // With curl's own following on, a redirect could lead to an address that
    // package_address_allowed never saw.
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // Lets curl give up at once when the announced length is too large; on_body catches the
    // answers that announce none.
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPackage));
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &state);
    const CURLcode code = curl_easy_perform(easy.get());
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Comes before the look at the curl code, because a redirect with a body was stopped by
    // on_body and ends as a write error. A redirect without a body never reaches on_body and is
    // recognised by its status.
    if (state.redirected || (code == CURLE_OK && redirect_status(status))) {
      char* location = nullptr;
      curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr) return fail(refused(status));
      if (redirects == kMaxRedirects) return fail("download: too many redirects");
      // Copies the address, which belongs to the handle that is freed when this pass ends. The
      // next pass checks it like the first one.
      url = location;
      continue;
    }
    // The two reasons left by on_body go first; otherwise the user would see curl's write error
    // instead of the status or the size.
    if (state.refused_status != 0) return fail(refused(state.refused_status));
    if (state.too_big) return fail("download: the update is too large");
    if (code != CURLE_OK) {
      std::string text = curl_easy_strerror(code);
      if (error[0] != '\0') text += std::string(": ") + error;
      return fail(text);
    }
    // Still needed after a successful transfer: an error answer with an empty body never calls
    // on_body.
    if (!success_status(status)) return fail(refused(status));
    return std::move(state.bytes);
  }
}

// The version and platform that the signature's trusted comment names.
struct SignedFor {
  std::string version;
  std::string target;
};

// Fields may come in any order and unknown ones are skipped; if one is repeated, the last counts.
// "version:v1.2.3 target:linux-x86_64" gives "1.2.3" and "linux-x86_64".
Result<SignedFor> signed_for(std::string_view trusted_comment) {
  std::optional<std::string_view> version, target;
  for (auto field : split(trusted_comment, ' ')) {
    if (field.starts_with("version:")) version = field.substr(8);
    if (field.starts_with("target:")) target = field.substr(7);
  }
  if (!version || !target) return fail(std::string(kUnnamedSignature));
  auto parsed = parse_version(*version);
  if (!parsed) return fail(std::string(kUnnamedSignature));
  // Written out again by to_string so that download_and_install can compare it as text with the
  // release's version.
  return SignedFor{to_string(*parsed), std::string(*target)};
}

std::string errno_text(const char* what) { return std::string("install the update: ") + what + ": " + std::strerror(errno); }

// Writes the new file beside the old one and renames it over it, so the program file is
// always either the old or the new one, never half of either.
Status replace_file(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
  if (target.empty()) return fail("install the update: the program file is unknown");
  mode_t mode = 0755;
  struct stat existing {};
  // An existing file passes on its permission bits; 0755 is for a target that is not there yet.
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // Has to be in the target's own folder, since rename cannot move a file across file systems.
  // mkstemp fills in the X's in place, so temp then holds the real name.
  std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno_text("create the new file"));
  auto abandon = [&](const char* what) {
    // The message is built first because close and unlink may change errno.
    auto status = fail(errno_text(what));
    ::close(fd);
    ::unlink(temp.c_str());
    return status;
  };
  std::size_t written = 0;
  // A write may take only part of the bytes, so the loop goes on from where it stopped. An
  // interrupted call is simply repeated.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("write the new file");
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file for its owner alone, so without this the new program could not be
  // executed.
  if (::fchmod(fd, mode) != 0) return abandon("set the new file's mode");
  // The contents must be on the disk before the rename; otherwise a crash could leave the
  // program's name on an incomplete file.
  if (::fsync(fd) != 0) return abandon("flush the new file");
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail(errno_text("close the new file"));
  }
  // The running process keeps the old file open under its old contents; only the name moves to the
  // new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto status = fail(errno_text("replace the program file"));
    ::unlink(temp.c_str());
    return status;
  }
  // Makes the rename itself last through a crash. Its failure is ignored, since the new file is
  // already in place by then.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&] { return fail("invalid version: " + std::string(text)); };
  std::string_view rest = text;
  if (rest.starts_with('v') || rest.starts_with('V')) rest.remove_prefix(1);
  Version version;
  // The build part is cut off before the search for '-', because it may contain hyphens itself:
  // "1.2.3+a-b" has no pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!is_identifier(part)) return invalid();
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      // A numeric identifier must also pass number(), so "1.2.3-01" is refused while "1.2.3-0a" is
      // accepted. compare() depends on there being no leading zeros.
      if (!is_identifier(part) || (is_digits(part) && !number(part))) return invalid();
      version.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return invalid();
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  // The identifiers "beta" and "1" come out as "-beta.1".
  for (std::size_t i = 0; i < version.pre.size(); ++i) out += (i == 0 ? "-" : ".") + version.pre[i];
  if (!version.build.empty()) out += "+" + version.build;
  return out;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release outranks its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger, so "9" ranks below "10" by length,
      // and numbers of equal length can be compared as text.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below others
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list wins: 1.0.0-beta ranks below
  // 1.0.0-beta.1.
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

Result<Release> parse_manifest(std::string_view json_text, std::string_view target) {
  if (json_text.size() > kMaxFeedBytes) return fail(std::string(kNoValidRelease));
  const auto manifest = parse_bounded_json(json_text, kMaxFeedDepth);
  if (manifest.is_discarded() || !manifest.is_object()) return fail(std::string(kNoValidRelease));
  const auto text_at = [](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // A missing or null field is fine and gives nothing, while another type sets `bad`. The flag is
  // never cleared here, so one test after both fields is enough.
  const auto optional_text = [](const nlohmann::json& object, const char* key, bool& bad) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) bad = true;
    return it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };

  Release release;
  const auto version_text = text_at(manifest, "version");
  if (!version_text) return fail(std::string(kNoValidRelease));
  auto version = parse_version(*version_text);
  if (!version) return fail(std::string(kNoValidRelease));
  release.version = to_string(*version);
  bool bad = false;
  release.notes = optional_text(manifest, "notes", bad);
  release.pub_date = optional_text(manifest, "pub_date", bad);
  if (bad) return fail(std::string(kNoValidRelease));

  const nlohmann::json* entry = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail(std::string(kNoValidRelease));
    auto found = platforms->find(std::string(target));
    // Once "platforms" is there, a missing target is an error; the top-level url and signature are
    // not used instead.
    if (found == platforms->end())
      return fail("the update feed has no release for " + std::string(target));
    entry = &*found;
  }
  if (!entry->is_object()) return fail(std::string(kNoValidRelease));
  auto url = text_at(*entry, "url");
  auto signature = text_at(*entry, "signature");
  if (!url || !signature) return fail(std::string(kNoValidRelease));
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

// The program's path is read once, before any update. After a replacement, the link would name the
// old file with " (deleted)" added.
Updater::Updater(UpdaterSettings settings, std::string current_version)
    : settings_(std::move(settings)), version_(std::move(current_version)), program_(running_program()) {}

Result<std::optional<Release>> Updater::check() const {
  if (settings_.endpoints.empty()) return fail(std::string(kNoEndpoints));
  auto running = parse_version(version_);
  if (!running) return running.take_error();

  http::Client client;
  std::string last_failure;
  // The first endpoint with a usable answer decides, even if that answer is that there is nothing
  // newer. Later ones are asked only after a failure, and the last failure is what the caller
  // sees.
  for (const auto& endpoint : settings_.endpoints) {
    http::Request request;
    request.url = fill_target(endpoint);
    request.headers = {{"Accept", "application/json"}};
    request.timeout = kFeedTimeout;
    request.max_body = kMaxFeedBytes;
    auto outcome = client.send(std::move(request));
    if (auto* failure = std::get_if<http::Failure>(&outcome)) {
      last_failure = failure->message;
      continue;
    }
    const auto& response = std::get<http::Response>(outcome);
    // 204 is the feed's way of saying that there is no update, so it ends the search without an
    // error.
    if (response.status == 204) return std::optional<Release>();
    if (!success_status(response.status)) {
      last_failure = std::string(kNoValidRelease);
      continue;
    }
    auto release = parse_manifest(response.body, kUpdateTarget);
    if (!release) {
      last_failure = release.error();
      continue;
    }
    // Cannot fail, because parse_manifest wrote this text with to_string from a version it had
    // already parsed.
    auto offered = parse_version(release->version);
    if (compare(*offered, *running) <= 0) return std::optional<Release>();
    return std::optional<Release>(std::move(release.value()));
  }
  return fail(last_failure);
}

Status Updater::download_and_install(const Release& release) const {
  // Done before the download, so that an unreadable running version does not cost a whole
  // transfer.
  auto running = parse_version(version_);
  if (!running) return running.take_error();
  auto package = download(release.url);
  if (!package) return package.take_error();
  // Nothing reaches the disk before its signature has been checked. Only the package and
  // the trusted comment are signed, so the version and platform are taken from there.
  auto comment = minisign::verify_base64(settings_.public_key, release.signature, *package);
  if (!comment) return comment.take_error();
  auto vouched = signed_for(*comment);
  if (!vouched) return vouched.take_error();
  auto offered = parse_version(release.version);
  // A comparison of text, so build metadata counts here although compare() ignores it: 1.2.3+a
  // does not match a signature for 1.2.3+b.
  if (!offered || to_string(*offered) != vouched->version) return fail(std::string(kOtherVersion));
  if (vouched->target != kUpdateTarget) return fail(std::string(kOtherTarget));
  // Repeated from check() because the caller may pass any Release. By now the version is known to
  // be the signed one, so an older, correctly signed package is refused as well.
  if (compare(*offered, *running) <= 0) return fail(std::string(kNotNewer));
  return replace_file(program_, *package);
}

}  // namespace velmora::shell
