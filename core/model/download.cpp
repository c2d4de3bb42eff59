/*
 * Fetches a model with curl as a child process, checks it and moves it into place, reporting
 * progress on the way. The bytes go to a ".part" file, whose size serves both as the progress
 * figure and as the point to resume from. Only a part file with the right size and digest is
 * renamed to the model's own name. After that, or at once when the model is already installed, it
 * is loaded if it is the selected one.
 */
#include "core/model/download.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/unicode/unicode.hpp"

extern char** environ;

namespace velmora::model {
namespace {

constexpr const char* kChecksumMismatch =
    "checksum_mismatch: the downloaded model is not the expected file";

// A missing file reads as 0, like an empty one: in both cases there is nothing to resume.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Closes its descriptor when destroyed. A moved-from object holds -1, so ownership passes on and
// each descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what is available now; keeps curl from blocking on a full pipe.
void drain(int fd, std::string& into, bool to_end) {
  // Returns at the end of the pipe, on an error, or, when `to_end` is false, as soon as the
  // non-blocking pipe is empty.
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && to_end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    return;
  }
}

struct Curl {
  pid_t pid = -1;
  Fd stderr_read;
};

// The download host is https; plain http is for the tests' servers on 127.0.0.1 alone.
const char* allowed_protocols(std::string_view url) {
  // The colon or slash at the end matters: without it, a longer host name that begins with the
  // same digits would match too.
  for (std::string_view local : {"http://127.0.0.1:", "http://127.0.0.1/"})
    if (url.starts_with(local)) return "=http,https";
  return "=https";
}

Result<Curl> start_curl(const std::filesystem::path& part, const std::string& url, std::uint64_t size) {
  int fds[2];
  // Close-on-exec keeps both ends out of curl; the adddup2 action gives it a copy of the write end
  // as stderr, without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail(std::string("download_failed: could not start curl: ") + std::strerror(errno));
  }
  Fd read_end(fds[0]), write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  const std::string part_text = part.string();
  // "-q" first: no curlrc of the user's may move the output or change the request. The
  // size limit stops a host that announces more than the model; the poll loop stops one
  // that sends more without announcing it.
  std::vector<std::string> args{"curl",          "-q",
                                "--fail",        "--location",
                                "--silent",      "--show-error",
                                "--max-filesize", std::to_string(size),
                                "--proto",       allowed_protocols(url),
                                "--proto-redir", "=https",
                                "--continue-at", "-",
                                "--output",      part_text,
                                url};
  // Points into the strings of `args`, which must stay unchanged until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not used here.
  if (rc != 0) return fail(std::string("download_failed: could not start curl: ") + std::strerror(rc));
  // While this process held a write end, the pipe would never report its end, even after curl had
  // exited.
  write_end.reset();
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
  Curl curl;
  curl.pid = pid;
  curl.stderr_read = std::move(read_end);
  return curl;
}

}  // namespace

nlohmann::ordered_json to_json(const DownloadProgress& progress) {
  nlohmann::ordered_json j;
  j["id"] = progress.id;
  j["phase"] = progress.phase;
  j["done"] = progress.done;
  j["total"] = progress.total;
  return j;
}

Status run_model_download(const DownloadContext& context, const ModelEntry& row,
                          const std::string& id, const std::filesystem::path& models_dir) {
  auto emit = [&](const char* phase, std::uint64_t done) {
    if (context.progress) context.progress(DownloadProgress{id, phase, done, row.size});
  };
  const auto part = model_part_path(row, models_dir);

  if (!model_installed(row, models_dir)) {
    std::error_code ec;
    std::filesystem::create_directories(models_dir, ec);
    if (ec) return fail("model folder: " + ec.message());

    // curl resumes from the part file's size, so a file already larger than the model cannot be
    // continued.
    if (size_or_zero(part) > row.size) remove_quietly(part);
    std::error_code exists_ec;
    // A full-sized part left by an earlier run skips curl, which would ask for bytes past the end,
    // and goes straight to the check.
    const bool complete = std::filesystem::exists(part, exists_ec) && size_or_zero(part) >= row.size;
    if (!complete) {
      auto curl = start_curl(part, model_url(row, context.base_url), row.size);
      if (!curl) return std::move(curl).take_error();
      std::string errors;
      for (;;) {
        const auto so_far = size_or_zero(part);
        if (so_far > row.size) {
          // More than the model: whatever the host sends, it is not the expected file.
          ::kill(curl->pid, SIGKILL);
          // Reaps the killed child, so that it can no longer write when the part file is removed.
          while (::waitpid(curl->pid, nullptr, 0) < 0 && errno == EINTR) {
          }
          remove_quietly(part);
          return fail(kChecksumMismatch);
        }
        emit("downloading", so_far);
        drain(curl->stderr_read.get(), errors, false);
        int status = 0;
        const pid_t done = ::waitpid(curl->pid, &status, WNOHANG);
        if (done < 0) {
          if (errno == EINTR) continue;
          return fail(std::string("download_failed: ") + std::strerror(errno));
        }
        if (done == curl->pid) {
          if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
          // Picks up what curl wrote between the drain above and its exit. The part file is kept,
          // so a later call can resume it.
          drain(curl->stderr_read.get(), errors, false);
          return fail("download_failed: " + std::string(unicode::trim(unicode::to_valid_utf8(errors))));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kDownloadPollMs));
      }
    }

    emit("verifying", row.size);
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(part, size_ec);
    if (size_ec || size != row.size) {
      remove_quietly(part);
      return fail(kChecksumMismatch);
    }
    auto digest = sha256_file(part);
    if (!digest) return std::move(digest).take_error();
    if (*digest != row.sha256) {
      remove_quietly(part);
      return fail(kChecksumMismatch);
    }
    // The digest check has to come before this rename, because model_installed looks at the size
    // alone and would accept a damaged file under the final name.
    std::error_code rename_ec;
    std::filesystem::rename(part, model_path(row, models_dir), rename_ec);
    if (rename_ec) return fail("model file: " + rename_ec.message());
  }

  emit("loading", row.size);
  // Asked after the download, so a selection changed in the meantime counts.
  const std::string selected = context.source.selected_model ? context.source.selected_model() : "";
  if (selected == id) {
    auto loaded = ensure_model_loaded(context.source);
    if (!loaded) return std::move(loaded).take_error();
  }
  emit("done", row.size);
  return {};
}

// The result is dropped on purpose: a failed preload is not reported to the caller.
void preload_model(const ModelSource& source) { (void)ensure_model_loaded(source); }

}  // namespace velmora::model
