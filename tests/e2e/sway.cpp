/*
 * Starts a private sway in a temporary folder and drives it through swaymsg. The constructor
 * writes the configuration and account files, launches sway in nested namespaces, then polls the
 * folder until both sockets exist. With Xwayland it also has sway write its DISPLAY to a file
 * there. Commands and window queries use the IPC socket path found at that point, so callers check
 * up() first.
 */
#include "tests/e2e/sway.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::e2e {

namespace {

// Makes text literal inside a double-quoted shell word: "$DISPLAY" with its quotes becomes
// \"\$DISPLAY\", so the shell that runs swaymsg leaves the variable for sway's own shell to
// expand.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// `file` (an /etc/passwd or /etc/group) with `entry` as the only line of id 1000.
std::string with_account(const std::string& file, const std::string& entry) {
  std::istringstream in(read_file(file));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, password, id;
    std::getline(fields, name, ':');
    std::getline(fields, password, ':');
    std::getline(fields, id, ':');
    // Dropping the other entries of this id leaves one possible answer when 1000 is looked up. A
    // line with fewer than three fields has an empty id and is kept.
    if (id != "1000") out += line + "\n";
  }
  return out + entry + "\n";
}

}  // namespace

Sway::Sway(SwayOptions options) {
  const auto dir = dir_.path();
  config_ = std::string(options.nested ? "" : "output HEADLESS-1 mode 1280x800\n") +
            (options.xwayland ? "xwayland enable\n" : "xwayland disable\n") + options.config + "\n";
  std::ofstream(dir / "config") << config_;
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", dir.string()}, {"HOME", dir.string()},
                                         {"WLR_RENDERER", "pixman"}, {"WAYLAND_DISPLAY", ""}};
  if (options.nested) {
    env["WLR_BACKENDS"] = "x11";
  } else {
    env["WLR_BACKENDS"] = "headless";
    env["WLR_LIBINPUT_NO_DEVICES"] = "1";
    env["DISPLAY"] = "";
  }
  // Its Xwayland lets in only the clients of its own user, whom it knows by the account's name:
  // without an account of id 1000 it lets in nobody. So sway's user has one of its own, in a
  // mount namespace, whatever accounts the machine has.
  std::ofstream(dir / "passwd") << with_account("/etc/passwd", "velmora-sway:x:1000:1000::" + dir.string() + ":/bin/sh");
  std::ofstream(dir / "group") << with_account("/etc/group", "velmora-sway:x:1000:");
  // The outer namespace maps the caller to root, which the bind mounts need; the inner one then
  // maps that root to 1000, as sway refuses root. "shift 2" drops the two account files, leaving
  // sway's command line in "$@".
  const std::string with_accounts =
      "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && shift 2 && "
      "exec /usr/bin/unshare --user --map-user=1000 --map-group=1000 -- \"$@\"";
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "--", "/bin/sh", "-c",
                               with_accounts, "sh", (dir / "passwd").string(), (dir / "group").string(), "/usr/bin/sway",
                               "-c", (dir / "config").string()},
      std::move(env));
  up_ = wait_until(
      [&] {
        for (const auto& file : std::filesystem::directory_iterator(dir)) {
          const std::string name = file.path().filename().string();
          if (name.starts_with("sway-ipc.")) socket_ = file.path().string();
          // The lock file beside the Wayland socket shares its prefix, so the name alone would not
          // do.
          if (name.starts_with("wayland-") && !name.ends_with(".lock") && file.is_socket()) wayland_ = file.path().string();
        }
        return !socket_.empty() && !wayland_.empty();
      },
      std::chrono::seconds(20));
  if (!up_ || !options.xwayland) return;
  msg("exec 'printf %s \"$DISPLAY\" >" + (dir / "display").string() + "'");
  up_ = wait_until(
      [&] {
        // The shell creates the file before printf fills it, so empty content means keep waiting.
        x_display_ = read_file(dir / "display");
        return !x_display_.empty();
      },
      std::chrono::seconds(10));
}

std::string Sway::output() { return child_->output(); }

std::string Sway::msg(const std::string& command) const {
  auto [rc, out] = run_shell("swaymsg -s '" + socket_ + "' -- \"" + escaped(command) + "\" 2>&1");
  EXPECT_EQ(rc, 0) << command << ": " << out;
  return out;
}

void Sway::add_to_config(const std::vector<std::string>& lines) {
  for (const auto& line : lines) config_ += line + "\n";
  // Rewrites the whole file from config_, so lines from earlier calls stay. The temporary stream
  // closes at the end of this statement, before sway is told to reload.
  std::ofstream(dir_.path() / "config") << config_;
  // sway may read the file again just after its answer, but before it takes a later command.
  msg("reload");
  msg("nop");
}

std::vector<std::string> Sway::views() const {
  auto [rc, out] = run_shell("swaymsg -r -s '" + socket_ + "' -t get_tree 2>&1");
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> found;
  const auto walk = [&](const auto& self, const nlohmann::json& node) -> void {
    if (node.value("type", "") == "con" || node.value("type", "") == "floating_con") {
      // Xwayland windows have a null app_id and go by their title instead.
      std::string name = node["app_id"].is_string() ? node["app_id"].get<std::string>() : node.value("name", "");
      // Only a leaf with a process is a window; split containers are just walked through.
      if (node.contains("nodes") && node["nodes"].empty() && node.contains("pid"))
        found.push_back(name + (node.value("focused", false) ? "*" : ""));
    }
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key))
        for (const auto& child : node[key]) self(self, child);
  };
  walk(walk, nlohmann::json::parse(out));
  return found;
}

void bind_hold_hotkey(const Sway& sway, const std::string& out) {
  // The group captures from "bindsym" to the end of the line, which is itself a complete sway
  // command.
  const std::regex line(R"(\[INFO\] hotkey Ctrl\+Alt\+Space: (bindsym [^\n]+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) sway.msg((*it)[1].str());
}

}  // namespace velmora::e2e
