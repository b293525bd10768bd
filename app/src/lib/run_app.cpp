#include "lib/run_app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lib/app_settings.h"
#include "lib/embedded_assets.h"
#include "lib/handle_command.h"
#include "platform/os/end_process.h"
#include "platform/os/thread.h"
#include "platform/webshell/shell.h"
#include "shell/tray.h"

namespace halvoren::lib {

namespace webshell = platform::webshell;

namespace {

constexpr int startup_failure_exit_code = 101;
constexpr std::size_t settings_stack_bytes = 8 * 1024 * 1024;

[[noreturn]] void fail_startup(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    platform::os::end_process(startup_failure_exit_code);
}

}  // namespace

webshell::Status setup_hook(webshell::AppHandle& app) {
    return shell::build_tray(app);
}

void run_app() {
    webshell::Builder builder;
    builder.plugin(webshell::Plugin::Opener)
        .plugin(webshell::Plugin::Notification)
        .plugin(webshell::Plugin::Store);
    // The state and the context live as long as the program: commands get them passed
    // in, so none reaches for a global, and the environment is read once.
    AppState state;
    const CommandContext context = process_command_context(state);
    builder.setup(setup_hook).invoke_handler([&context](webshell::CommandCall& call) {
        return handle_command(context, call);
    });
    const webshell::AssetTable& assets = embedded_assets();

    // The settings are put together on a thread with a large stack, as the main thread's
    // stack is kept small.
    std::optional<webshell::Settings> settings;
    std::string failure;
    const auto started = platform::os::run_on_thread("app-settings", settings_stack_bytes, [&] {
        try {
            settings = build_app_settings(assets);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!started) {
        fail_startup("unable to create thread with 8MiB stack: " + started.error());
    }
    if (!settings) {
        fail_startup("thread 'app-settings' failed: " + failure +
                     "\nthe generated application settings failed during their creation");
    }

    if (auto ran = builder.run(std::move(*settings)); !ran) {
        fail_startup("error while running Halvoren application: " + ran.error());
    }
}

}  // namespace halvoren::lib
