#pragma once
// The hotkeys of a Wayland session whose portal offers GlobalShortcuts: the portal's where it
// gives the program a session (a portal may offer the back end of another desktop, which cannot
// serve this one), else the desktop's own way; on Plasma that way takes over as well when the
// portal answers the first registration run without binding a single shortcut (Plasma 5.27
// behind portal 1.16). The first run decides; a portal that refuses a bind stays the route.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/linux/portal_hotkeys.hpp"
#include "shell/linux/session_hotkeys.hpp"

namespace velmora::shell {

class PortalFirstHotkeys final : public SessionHotkeys {
 public:
  // `own_way` names the desktop's own way in the log; with `when_none_bound` it also takes over
  // from a portal that binds none. `taking_over` runs once it does, before its first registration.
  PortalFirstHotkeys(std::unique_ptr<PortalHotkeys> portal, std::unique_ptr<SessionHotkeys> own, std::string own_way,
                     bool when_none_bound, std::function<void()> taking_over);

  void register_hotkeys(const std::vector<ParsedHotkey>& hotkeys, RegistrationAnswers answered) override;
  Status unregister_all() override { return route().unregister_all(); }
  bool holds(const ParsedHotkey& hotkey) const override { return route().holds(hotkey); }
  void release_at_quit() override { route().release_at_quit(); }

 private:
  SessionHotkeys& route() const { return own_route_ ? *own_ : static_cast<SessionHotkeys&>(*portal_); }
  void take_over(const std::string& why, const std::vector<ParsedHotkey>& hotkeys, RegistrationAnswers answered);

  std::unique_ptr<PortalHotkeys> portal_;
  std::unique_ptr<SessionHotkeys> own_;
  std::string own_way_;
  bool when_none_bound_ = false;
  std::function<void()> taking_over_;
  bool own_route_ = false;  // main thread
  bool decided_ = false;    // the first run has started
};

}  // namespace velmora::shell
