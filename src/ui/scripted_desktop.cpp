/*
 * Implements the test desktop: each call records its argument in a public vector, then takes the
 * next scripted answer from the matching deque, or a cancelling default once that deque is empty.
 * Tests fill the deques before the action that shows a dialog and read the vectors afterwards.
 * openFileWith alone answers later, on its own thread.
 */
#include "ui/scripted_desktop.h"

#include <chrono>
#include <thread>

void ScriptedDesktop::answer(int code) {
    alertAnswers.push_back([code](Alert&) { return code; });
}

int ScriptedDesktop::runAlert(Alert& alert) {
    // An alert counts as an activation, as activate() does, so tests that count activations see
    // every alert too.
    activations += 1;
    // Without a script the answer is the last button's code: for three buttons, alertFirstButton +
    // 2.
    int code = alertFirstButton + static_cast<int>(alert.buttons.size()) - 1;
    if (!alertAnswers.empty()) {
        auto next = std::move(alertAnswers.front());
        alertAnswers.pop_front();
        code = next(alert);
    }
    // The alert is recorded after the answer function ran on it, so any change that function made
    // is what the test reads back.
    alerts.push_back(alert);
    return code;
}

std::optional<std::filesystem::path> ScriptedDesktop::runOpenPanel(const OpenPanel& panel) {
    openPanels.push_back(panel);
    // An empty script cancels the panel, as a user closing it would; the panel is still recorded
    // above.
    if (openPanelAnswers.empty()) {
        return std::nullopt;
    }
    auto next = openPanelAnswers.front();
    openPanelAnswers.pop_front();
    return next;
}

std::optional<std::filesystem::path> ScriptedDesktop::runSavePanel(const SavePanel& panel) {
    savePanels.push_back(panel);
    if (savePanelAnswers.empty()) {
        return std::nullopt;
    }
    auto next = savePanelAnswers.front();
    savePanelAnswers.pop_front();
    return next;
}

void ScriptedDesktop::openURL(const std::string& url) {
    openedURLs.push_back(url);
}

std::optional<std::string> ScriptedDesktop::defaultBrowser(const std::string&) {
    return browser;
}

void ScriptedDesktop::openFileWith(const std::filesystem::path& file, const std::string&,
                                   std::function<void(std::optional<std::string>)> done) {
    openedFiles.push_back(file);
    // Like the real launcher service, the answer comes later and from another thread.
    std::thread([done = std::move(done), error = openFileError, delay = openFileDelay] {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        done(error);
    }).detach();
}

void ScriptedDesktop::revealFile(const std::filesystem::path& file) {
    revealed.push_back(file);
}

void ScriptedDesktop::copyText(const std::string& text) {
    copied.push_back(text);
}

void ScriptedDesktop::activate() {
    activations += 1;
}
