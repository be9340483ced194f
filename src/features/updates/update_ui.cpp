/*
 * Presents the update engine's dialogs in two ways: QtUpdateUI as message boxes and a lazily
 * created progress window, and UnattendedUpdateUI as log lines. Message boxes are created by
 * makeBox, shown by present and deleted by Qt once closed, so nothing holds them. Answers reach
 * the engine through the callback passed to showUpdateAvailable.
 */
#include "features/updates/update_ui.h"

#include "core/launcher_log.h"
#include "platform/main_thread.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Feed text is shown as text, never interpreted as markup.
QString asHtml(const std::string& text) {
    // Escaping first means markup in release notes appears literally; only the newlines then
    // become line breaks.
    return q(text).toHtmlEscaped().replace('\n', "<br>");
}

// A window-modal-free box that deletes itself once answered; the launcher is an accessory
// application, so it is brought to the front first.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text, const QString& informative) {
    auto* box = new QMessageBox(icon, "oarly", text);
    // WA_DeleteOnClose frees the box when it closes, because no caller keeps the pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(informative);
    return box;
}

void present(QMessageBox* box) {
    box->show();
    box->raise();
    box->activateWindow();
}
} // namespace

QtUpdateUI::~QtUpdateUI() {
    hideProgress();
}

void QtUpdateUI::showUpToDate(const std::string& runningVersion) {
    QMessageBox* box = makeBox(QMessageBox::Information, "You're up to date!",
                               "<p>oarly " + asHtml(runningVersion) +
                                   " is currently the newest version available.</p>");
    present(box);
}

void QtUpdateUI::showUpdateAvailable(const UpdateItem& item, const std::string& runningVersion,
                                     std::function<void(Choice)> answer) {
    QString informative = "<p>oarly " + asHtml(item.displayVersion) + " is available; you have " +
                          asHtml(runningVersion) + ". Would you like to install it now?</p>";
    if (!item.notes.empty()) {
        informative += "<p>" + asHtml(item.notes) + "</p>";
    }
    QMessageBox* box =
        makeBox(QMessageBox::Information, "A new version of oarly is available.", informative);
    QPushButton* install = box->addButton("Install Update", QMessageBox::AcceptRole);
    box->addButton("Later", QMessageBox::RejectRole);
    box->setDefaultButton(install);
    // The box is the connection's context, so the slot goes away with it; a box closed without
    // pressing Install, for example by Escape, answers later.
    QObject::connect(box, &QMessageBox::finished, box, [box, install, answer = std::move(answer)] {
        answer(box->clickedButton() == install ? Choice::install : Choice::later);
    });
    present(box);
}

void QtUpdateUI::showProgress(const std::string& displayVersion, int64_t received, int64_t total) {
    if (progress_ == nullptr) {
        progress_ = new QProgressDialog();
        progress_->setWindowTitle("oarly");
        progress_->setCancelButton(nullptr);
        // With no cancel button and no delay, the window appears on the first call and offers no
        // way to cancel.
        progress_->setMinimumDuration(0);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setRange(0, 1000);
        progress_->show();
        progress_->raise();
    }
    progress_->setLabelText("Downloading oarly " + q(displayVersion) + "…");
    // Per mille: byte counts do not fit the dialog's int range.
    if (total > 0) {
        // For example, 5,000,000 of 20,000,000 bytes gives 250; min clamps an overshoot to 1000.
        progress_->setValue(static_cast<int>(std::min<int64_t>(received, total) * 1000 / total));
    } else {
        // A 0 to 0 range shows the busy indicator while the size is unknown.
        progress_->setRange(0, 0);
    }
}

void QtUpdateUI::hideProgress() {
    if (progress_ != nullptr) {
        progress_->close();
        progress_->deleteLater();
        // The pointer is cleared so that the next showProgress builds a fresh window.
        progress_ = nullptr;
    }
}

void QtUpdateUI::showError(const std::string& message) {
    present(makeBox(QMessageBox::Warning, "Update failed", "<p>" + asHtml(message) + "</p>"));
}

void UnattendedUpdateUI::showUpToDate(const std::string& runningVersion) {
    LauncherLog::write("alert: You're up to date! oarly " + runningVersion +
                       " is currently the newest version available.");
}

void UnattendedUpdateUI::showUpdateAvailable(const UpdateItem& item, const std::string&,
                                             std::function<void(Choice)> answer) {
    LauncherLog::write("alert: A new version of oarly is available: " + item.displayVersion +
                       " (not installed: no display)");
    // Posting the answer to the main thread keeps it out of this call, so the engine sees it only
    // after showUpdateAvailable has returned.
    postToMain([answer = std::move(answer)] { answer(Choice::later); });
}

void UnattendedUpdateUI::showError(const std::string& message) {
    LauncherLog::write("alert: Update failed: " + message);
}
