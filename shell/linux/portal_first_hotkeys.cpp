/*
 * Puts a session's hotkeys on the portal first and moves them to the desktop's own way if that
 * first attempt fails. The first run opens the portal's session and then binds; either step can
 * hand the same hotkeys and callback to take_over, so the caller gets its answers from whichever
 * route ends up serving it.
 */
#include "shell/linux/portal_first_hotkeys.hpp"

#include <algorithm>
#include <utility>

#include "shell/log.hpp"

namespace velmora::shell {
namespace {
constexpr std::string_view kLog = "mirel_lib";
}  // namespace

PortalFirstHotkeys::PortalFirstHotkeys(std::unique_ptr<PortalHotkeys> portal, std::unique_ptr<SessionHotkeys> own,
                                       std::string own_way, bool when_none_bound, std::function<void()> taking_over)
    : portal_(std::move(portal)),
      own_(std::move(own)),
      own_way_(std::move(own_way)),
      when_none_bound_(when_none_bound),
      taking_over_(std::move(taking_over)) {}

void PortalFirstHotkeys::register_hotkeys(const std::vector<ParsedHotkey>& hotkeys, RegistrationAnswers answered) {
  if (decided_) return route().register_hotkeys(hotkeys, std::move(answered));
  // Set before the portal has answered, so a run that comes in meanwhile goes to the portal
  // instead of starting a second decision.
  decided_ = true;
  portal_->open([this, hotkeys, answered = std::move(answered)](Status opened) mutable {
    if (!opened)
      return take_over("the GlobalShortcuts portal gives no session: " + opened.error(), hotkeys, std::move(answered));
    portal_->register_hotkeys(hotkeys, [this, hotkeys, answered = std::move(answered)](std::vector<Status> answers) mutable {
      // all_of is true for an empty list, hence the separate check. One bound hotkey among
      // several, or one that failed for another reason such as a cancelled request, keeps the
      // portal.
      const bool none_bound = when_none_bound_ && !answers.empty() &&
                              std::all_of(answers.begin(), answers.end(),
                                          [](const Status& s) { return !s && s.error() == kNotBound; });
      if (!none_bound) return answered(std::move(answers));
      take_over("the GlobalShortcuts portal binds no shortcuts", hotkeys, std::move(answered));
    });
  });
}

void PortalFirstHotkeys::take_over(const std::string& why, const std::vector<ParsedHotkey>& hotkeys,
                                   RegistrationAnswers answered) {
  log::info(kLog, "session: {}; hotkeys through {}", why, own_way_);
  own_route_ = true;
  if (taking_over_) taking_over_();
  own_->register_hotkeys(hotkeys, std::move(answered));
}

}  // namespace velmora::shell
