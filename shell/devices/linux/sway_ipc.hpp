#pragma once
// The focused window as sway sees it, through its IPC socket (the i3 IPC protocol): the whole
// tree of outputs, workspaces and windows, and the process behind the focused one.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::devices {

// A tree far larger than any desktop's; a longer answer is not read.
inline constexpr std::size_t kMaxSwayTree = 16u << 20;
// sway answers at once; the dictation's start waits no longer than this.
inline constexpr auto kSwayAnswerWait = std::chrono::milliseconds(1000);

// The tree as JSON (GET_TREE) from the socket at `socket`; none when nothing answers there
// in time or the answer is not a whole tree reply.
std::optional<std::string> sway_tree(const std::filesystem::path& socket);
// The process of the focused window in such a tree; none when it is not JSON, no node has the
// focus, or the focused node (a workspace, a window without one) carries no process id.
std::optional<pid_t> focused_pid_in_sway_tree(std::string_view tree);
// Both, on the sway of $SWAYSOCK.
std::optional<pid_t> sway_focused_pid();

}  // namespace velmora::devices
