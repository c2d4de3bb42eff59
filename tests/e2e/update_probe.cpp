// A test build of the program's updater on the real shell: it trusts the key and reads the
// feed given on its command line (they go into the shell's configuration), runs the page's
// commands `check_update` and `install_update` through the program's dispatcher, prints
// what they answer, and restarts into whatever the update put in place of its own file.
#include <iostream>
#include <mutex>

#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "shell/app.hpp"
#include "tests/e2e/probe_page.hpp"

using namespace velmora;

namespace {

std::mutex print_mutex;
void print(const std::string& line) {
  std::lock_guard lock(print_mutex);
  std::cout << line << std::endl;
}

class PrintedReply final : public shell::Reply {
 public:
  PrintedReply(std::string name, std::function<void(shell::App&)> then, shell::App& app)
      : name_(std::move(name)), then_(std::move(then)), app_(app) {}
  void resolve_json(std::string json_text) override { done("ANSWER " + name_ + " " + json_text); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    done("ANSWER " + name_ + " " + std::to_string(bytes.size()) + " bytes");
  }
  void reject(std::string text) override { done("FAILED " + name_ + " " + text); }

 private:
  void done(const std::string& line) {
    print(line);
    if (then_) app_.post_to_main_thread([then = then_, &app = app_] { then(app); });
  }
  std::string name_;
  std::function<void(shell::App&)> then_;
  shell::App& app_;
};

void call(shell::App& app, const std::string& command, std::function<void(shell::App&)> then) {
  lib::invoke_handler(app, shell::Invocation{"main", command, nlohmann::json::object(),
                                             std::make_shared<PrintedReply>(command, std::move(then), app)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: update_probe <feed address> <public key>" << std::endl;
    return 2;
  }
  shell::Context context;
  context.identifier = "dev.brannock.mirel.updateprobe";
  context.product_name = "Velmora";
  context.version = "0.1.2";
  context.updater.endpoints = {argv[1]};
  context.updater.public_key = argv[2];

  shell::AppBuilder builder;
  builder.logging(log::Options{log::Level::info})
      .updater()
      .process()
      .manage(std::make_shared<updater::Updates>())
      .setup([](shell::App& app) -> Status {
        app.post_to_main_thread([&app] {
          call(app, "check_update", [](shell::App& app) {
            // Only a failed installation answers; a good one restarts the program.
            call(app, "install_update", [](shell::App& app) { app.exit(3); });
          });
        });
        return {};
      });
  return e2e::run_probe(builder, std::move(context));
}
