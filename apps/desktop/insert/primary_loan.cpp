#include "apps/desktop/insert/primary_loan.hpp"

#include "shell/app.hpp"

namespace velmora::insert {
namespace {
constexpr auto kMainThreadWait = std::chrono::milliseconds(2000);
}  // namespace

Result<PrimaryLoan> PrimaryLoan::lend(shell::App& app, const std::string& text) {
  PrimaryLoan loan;
  loan.saved_ = devices::save_primary();
  // A copy: the job may run after this wait gave up and the caller's text is gone.
  auto set = app.call_on_main_thread<Result<devices::ClipboardRead>>([text] { return devices::set_primary_text(text); },
                                                                      kMainThreadWait);
  if (!set) return fail("clipboard: the main thread did not answer");
  if (!*set) return fail("clipboard: " + set->error());
  loan.read_ = std::move(set->value());
  return loan;
}

void PrimaryLoan::give_back(shell::App& app) const {
  app.post_to_main_thread([saved = saved_] { (void)devices::restore_primary(saved); });
}

}  // namespace velmora::insert
