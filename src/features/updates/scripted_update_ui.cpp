/*
 * Records each dialog the update engine would show as one line in shown, and answers update offers
 * from the answers queue, so the update flow runs without windows. Progress is recorded once,
 * until hideProgress lets the next showProgress record it again.
 */
#include "features/updates/scripted_update_ui.h"

#include "platform/main_thread.h"

void ScriptedUpdateUI::showUpToDate(const std::string& runningVersion) {
    shown.push_back("up to date " + runningVersion);
}

void ScriptedUpdateUI::showUpdateAvailable(const UpdateItem& item,
                                           const std::string& runningVersion,
                                           std::function<void(Choice)> answer) {
    shown.push_back("available " + item.displayVersion + " (have " + runningVersion +
                    "): " + item.notes);
    // Each offer consumes at most one queued answer; with the queue empty the answer is Later.
    Choice choice = Choice::later;
    if (!answers.empty()) {
        choice = answers.front();
        answers.pop_front();
    }
    // The answer is posted rather than called, so the engine receives it only after
    // showUpdateAvailable has returned, as with a real dialog.
    postToMain([answer = std::move(answer), choice] { answer(choice); });
}

// The received and total counts are ignored; only the first call after hideProgress leaves a line.
void ScriptedUpdateUI::showProgress(const std::string& displayVersion, int64_t, int64_t) {
    if (!progressOpen_) {
        progressOpen_ = true;
        shown.push_back("progress " + displayVersion);
    }
}

void ScriptedUpdateUI::hideProgress() {
    progressOpen_ = false;
}

void ScriptedUpdateUI::showError(const std::string& message) {
    shown.push_back("error " + message);
}
