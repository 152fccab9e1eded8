#include "startup.h"

#include <memory>
#include <utility>

#include "account.h"
#include "app_identity.h"
#include "platform/desktop.h"
#include "store.h"
#include "tray.h"
#include "upload.h"
#include "worker.h"
#include "zelk_cloud/session_store.h"

namespace zelk {

std::expected<App, std::string> run_startup(Desktop& desktop) {
    auto services = std::make_shared<AccountServices>();
    services->cloud = default_cloud_config();
    services->secrets = desktop.password_store();
    return run_startup(desktop, std::move(services));
}

std::expected<App, std::string> run_startup(Desktop& desktop,
                                            std::shared_ptr<const AccountServices> account) {
    auto folder = desktop.data_folder();
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    // The folder is created by the first save, not here.
    const std::filesystem::path path = *folder / "state.json";

    const ShortcutRegistration shortcut = desktop.register_shortcut(SHORTCUT);

    Store store = load_store(path);

    auto state = std::make_shared<AppState>();
    state->store = std::move(store);
    state->shortcut_ok = shortcut == ShortcutRegistration::registered;
    state->shortcut_offered = shortcut != ShortcutRegistration::not_offered;
    const App app{std::move(state), &desktop, std::move(account)};

    if (auto tray = desktop.create_tray(); !tray) {
        return std::unexpected(std::move(tray.error()));
    }

    // A refused thread only means the stored session is not restored now; the next pick's
    // upload run or a sign-in restores it.
    start_worker([app] { run_startup_sync(app); });
    return app;
}

void run_startup_sync(const App& app) {
    // The account shows signed out until this run has installed the session.
    if (!load_session(*app.account->secrets)) {
        return;
    }
    sync_picks(app);
}

}  // namespace zelk
