#include "apps/desktop/insert/primary_loan.hpp"

#include "shell/app.hpp"

namespace velmora::insert {
namespace {
constexpr auto kMainThreadWait = std::chrono::milliseconds(2000);
}  // namespace

Result<PrimaryLoan> PrimaryLoan::lend(shell::App& app, const std::string& text) {
  using Lent = std::pair<devices::SavedPrimary, Result<devices::ClipboardRead>>;
  // A copy: the job may run after this wait gave up and the caller's text is gone.
  auto lent = app.call_on_main_thread<Lent>([text] {
    devices::SavedPrimary saved = devices::save_primary();
    return Lent{std::move(saved), devices::set_primary_text(text)};
  }, kMainThreadWait);
  if (!lent) return fail("clipboard: the main thread did not answer");
  if (!lent->second) return fail("clipboard: " + lent->second.error());
  PrimaryLoan loan;
  loan.saved_ = std::move(lent->first);
  loan.read_ = std::move(*lent->second);
  return loan;
}

void PrimaryLoan::give_back(shell::App& app) const {
  app.post_to_main_thread([saved = saved_] { (void)devices::restore_primary(saved); });
}

}  // namespace velmora::insert
