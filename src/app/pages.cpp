/*
 * Opens the user's view of the hub: a local loading page while the hub starts, then the dashboard.
 * The loading page is filled from a template with the hub URL, written atomically, and opened in
 * the default browser. Any failure before that is only logged, so openDashboard runs when
 * waitUntilReady sees the hub ready. If the browser later reports a failure, the loading-page flag
 * is cleared, and the dashboard opens when the hub was already ready.
 */
#include "app/app_delegate.h"
#include "app/loading_page.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/main_thread.h"
#include "ui/desktop.h"

#include <fstream>
#include <iterator>

void AppDelegate::openLoadingPage() {
    // Nothing happens once either page has been shown, or while there is no URL.
    if (loadingPageOpened || openedOnce || !url()) {
        return;
    }
    std::string hubURL = *url();
    if (!hubURL.empty() && hubURL.back() == '/') {
        hubURL.pop_back();
    }
    const std::filesystem::path page = Paths::loadingPage();
    try {
        std::ifstream in(Paths::loadingTemplate(), std::ios::binary);
        if (!in) {
            throw std::runtime_error("The loading page template couldn't be read.");
        }
        std::string templ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!isValidUTF8(templ)) {
            throw std::runtime_error("The loading page template isn't UTF-8 text.");
        }
        auto html = loadingPageHTML(templ, hubURL);
        if (!html) {
            throw std::runtime_error("The loading page template is corrupt.");
        }
        std::filesystem::create_directories(page.parent_path());
        writeFileAtomically(page, *html);
    } catch (const std::exception& e) {
        LauncherLog::write(std::string("loading page unavailable; opening the dashboard when "
                                       "ready (") +
                           e.what() + ")");
        return;
    }
    auto browser = desktop_.defaultBrowser(hubURL);
    if (!browser) {
        LauncherLog::write("loading page: no web browser found; opening the dashboard when ready");
        return;
    }
    // The flag is set even in test mode, so waitUntilReady then skips openDashboard just as it
    // does after a real loading page.
    loadingPageOpened = true;
    if (testMode()) {
        LauncherLog::write("test mode: not opening loading page " + page.string() + " with " +
                           *browser);
        return;
    }
    LauncherLog::write("loading page opened with " + *browser);
    std::weak_ptr<bool> alive = alive_;
    // Only a failure is acted on, and it is handled back on the main thread.
    desktop_.openFileWith(page, *browser, [this, alive](std::optional<std::string> error) {
        if (!error) {
            return;
        }
        postToMain([this, alive, error] {
            if (alive.expired()) {
                return;
            }
            LauncherLog::write("loading page didn't open (" + *error + "); opening the dashboard");
            loadingPageOpened = false;
            // Readiness that arrived earlier skipped the dashboard because of the loading page, so
            // the dashboard is opened here instead.
            if (openedOnce) {
                openDashboard();
            }
        });
    });
}

void AppDelegate::openDashboard() {
    if (!port) {
        return;
    }
    // The dashboard address is built from the port alone, not from url().
    const std::string dashboard = "http://127.0.0.1:" + std::to_string(*port);
    if (testMode()) {
        LauncherLog::write("test mode: not opening " + dashboard);
        return;
    }
    LauncherLog::write("open " + dashboard);
    desktop_.openURL(dashboard);
}
