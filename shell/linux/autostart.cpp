#include "shell/autostart.hpp"

#include <cstdlib>
#include <fstream>

#include "shell/kv_store.hpp"

namespace velmora::shell {

std::filesystem::path default_autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".config" / "autostart";
}

namespace {
// Inside an Exec value's double quotes " ` $ \ take a backslash; a literal '%' is written "%%"
// so that it is not read as a field code.
std::string quote_exec_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The key file's own string escapes, which its readers undo before the Exec value is split.
std::string escape_key_file_string(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

std::string desktop_exec_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  // GLib looks for the program an entry names before it turns "%%" into '%', and so refuses an
  // entry whose program path holds a '%': such a program is started through the shell.
  if (program.string().find('%') != std::string::npos) words = {"/bin/sh", "-c", "exec \"$0\" \"$@\""};
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    line += quote_exec_argument(word);
  }
  return escape_key_file_string(line);
}

Autostart::Autostart(std::string product_name, std::filesystem::path program, std::vector<std::string> args,
                     std::filesystem::path autostart_dir)
    : product_(std::move(product_name)),
      program_(std::move(program)),
      args_(std::move(args)),
      entry_(std::move(autostart_dir) / (product_ + ".desktop")) {}

Status Autostart::enable() {
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + product_ + "\n";
  entry += "Exec=" + desktop_exec_line(program_, args_) + "\n";
  entry += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);  // absent on a fresh account
  if (ec) return fail(ec.message());
  return write_file_atomically(entry_, entry);
}

Status Autostart::disable() {
  std::error_code ec;
  std::filesystem::remove(entry_, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<bool> Autostart::is_enabled() const {
  std::error_code ec;
  const bool present = std::filesystem::exists(entry_, ec);
  if (ec) return fail(ec.message());
  return present;
}

}  // namespace velmora::shell
