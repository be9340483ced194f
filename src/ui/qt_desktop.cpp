/*
 * Implements Desktop with Qt widgets for alerts and file panels, GIO for default-browser lookup
 * and launching a file with a chosen application, and the session D-Bus FileManager1 interface for
 * revealing files. Dialog methods run modally on the main thread and return button codes or chosen
 * paths. openFileWith and revealFile return at once and finish in callbacks, with openFileWith's
 * callback owning the context it was given. Every text shown comes in as UTF-8 and is displayed as
 * plain text.
 */
#include "ui/qt_desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Texts come from the hub, file names and error messages: never markup.
QLabel* plainLabel(const std::string& text) {
    auto* label = new QLabel(q(text));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A tray application has no window in front: the dialog raises itself once it shows, so a
// question (the PIN above all) never waits unseen behind other windows.
void comeToFrontWhenShown(QWidget& dialog) {
    // A zero-delay single shot fires once exec's event loop runs, after the dialog is shown. The
    // dialog as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.raise();
        dialog.activateWindow();
    });
}

QString filterFor(const std::vector<std::string>& extensions) {
    // An empty QString leaves the dialog's name filter unset. For example, {"zip","json"} becomes
    // "*.zip *.json".
    if (extensions.empty()) {
        return {};
    }
    QStringList patterns;
    for (const auto& e : extensions) {
        patterns << "*." + q(e);
    }
    return patterns.join(' ');
}

// The PIN dialog: masked fields, a red message line, the first field focused.
int runFieldsAlert(Alert& alert) {
    QDialog dialog;
    dialog.setWindowTitle("oarly");
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = plainLabel(alert.message);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    if (!alert.informative.empty()) {
        auto* info = plainLabel(alert.informative);
        info->setWordWrap(true);
        layout->addWidget(info);
    }
    std::vector<QLineEdit*> edits;
    for (const auto& f : alert.fields) {
        auto* edit = new QLineEdit(q(f.text));
        edit->setEchoMode(QLineEdit::Password);
        edit->setPlaceholderText(q(f.placeholder));
        edit->setFixedWidth(240);
        layout->addWidget(edit);
        edits.push_back(edit);
    }
    auto* error = plainLabel(alert.errorText);
    error->setStyleSheet("color: red;");
    layout->addWidget(error);
    auto* buttons = new QDialogButtonBox();
    // Starts as the last button's code, so closing with Escape or the window button counts as the
    // last button: with two buttons, 1001.
    int answer = alertFirstButton + static_cast<int>(alert.buttons.size()) - 1;
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        QPushButton* b = buttons->addButton(q(alert.buttons[i]), QDialogButtonBox::ActionRole);
        b->setDefault(i == 0);
        // Capturing answer by reference is sound because exec blocks until done returns.
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &answer, i] {
            answer = alertFirstButton + static_cast<int>(i);
            dialog.done(answer);
        });
    }
    layout->addWidget(buttons);
    if (!edits.empty()) {
        edits.front()->setFocus();
    }
    comeToFrontWhenShown(dialog);
    dialog.exec();
    // The typed texts are written back so that a rerun alert shows them again.
    for (size_t i = 0; i < edits.size(); ++i) {
        alert.fields[i].text = edits[i]->text().toStdString();
    }
    return answer;
}
} // namespace

// Alerts with fields need line edits, which QMessageBox lacks, so they take the custom dialog.
int QtDesktop::runAlert(Alert& alert) {
    activate();
    if (!alert.fields.empty()) {
        return runFieldsAlert(alert);
    }
    QMessageBox box;
    box.setWindowTitle("oarly");
    box.setTextFormat(Qt::PlainText);
    box.setText(q(alert.message));
    box.setInformativeText(q(alert.informative));
    // The informative line has a label of its own that does not follow the box's format.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    std::vector<QAbstractButton*> buttons;
    // An alert with no buttons still gets an "OK" button, so the box can be closed.
    std::vector<std::string> titles =
        alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (size_t i = 0; i < titles.size(); ++i) {
        QPushButton* b = box.addButton(q(titles[i]), QMessageBox::ActionRole);
        if (i == 0) {
            box.setDefaultButton(b);
        }
        buttons.push_back(b);
    }
    comeToFrontWhenShown(box);
    box.exec();
    // clickedButton is null when the box closes without a click, and that case falls through to
    // the last button's code.
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return alertFirstButton + static_cast<int>(i);
        }
    }
    return alertFirstButton + static_cast<int>(buttons.size()) - 1;
}

std::optional<std::filesystem::path> QtDesktop::runOpenPanel(const OpenPanel& panel) {
    activate();
    QFileDialog dialog(nullptr, q(panel.message));
    dialog.setLabelText(QFileDialog::Accept, q(panel.prompt));
    // Directory mode is used only when directories alone may be chosen; any other mix picks one
    // existing file.
    if (panel.canChooseDirectories && !panel.canChooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!panel.canCreateDirectories) {
        // ReadOnly removes the dialog's new-folder and rename actions.
        dialog.setOption(QFileDialog::ReadOnly);
    }
    if (!panel.allowedExtensions.empty()) {
        dialog.setNameFilter(filterFor(panel.allowedExtensions));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

std::optional<std::filesystem::path> QtDesktop::runSavePanel(const SavePanel& panel) {
    activate();
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(q(panel.suggestedName));
    if (!panel.allowedExtensions.empty()) {
        dialog.setNameFilter(filterFor(panel.allowedExtensions));
        // A name typed without an extension gets the first allowed one appended.
        dialog.setDefaultSuffix(q(panel.allowedExtensions.front()));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void QtDesktop::openURL(const std::string& url) {
    QDesktopServices::openUrl(QUrl(q(url)));
}

std::optional<std::string> QtDesktop::defaultBrowser(const std::string& url) {
    // The scheme is the text before the first colon, "https" for an https URL. Text without a
    // colon is used whole.
    std::string scheme = url.substr(0, url.find(':'));
    GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (info == nullptr) {
        return std::nullopt;
    }
    const char* id = g_app_info_get_id(info);
    std::optional<std::string> out;
    if (id != nullptr) {
        out = id;
    }
    // The default app info is a new reference; the id is copied into out before the object is
    // released.
    g_object_unref(info);
    return out;
}

namespace {
struct LaunchContext {
    std::function<void(std::optional<std::string>)> done;
};

// Runs when GIO finishes the launch. It owns the context and the app info reference, and frees
// both after calling done.
void launched(GObject* source, GAsyncResult* result, gpointer data) {
    auto* ctx = static_cast<LaunchContext*>(data);
    GError* error = nullptr;
    std::optional<std::string> failure;
    if (!g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)) {
        // The message is copied into the std::string before g_error_free releases it.
        failure = error != nullptr ? error->message : "unknown error";
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    // done runs on whatever thread GIO completes the call on, so callers must not assume the main
    // thread.
    ctx->done(failure);
    delete ctx;
    g_object_unref(source);
}
} // namespace

void QtDesktop::openFileWith(const std::filesystem::path& file, const std::string& app,
                             std::function<void(std::optional<std::string>)> done) {
    // app is a desktop file id such as "firefox.desktop"; null means no such installed
    // application.
    GDesktopAppInfo* info = g_desktop_app_info_new(app.c_str());
    if (info == nullptr) {
        done("no application " + app);
        return;
    }
    std::string uri =
        QUrl::fromLocalFile(q(file.string())).toString(QUrl::FullyEncoded).toStdString();
    GList* uris = g_list_append(nullptr, uri.data());
    g_app_info_launch_uris_async(G_APP_INFO(info), uris, nullptr, nullptr, launched,
                                 new LaunchContext{std::move(done)});
    g_list_free(uris);
}

void QtDesktop::revealFile(const std::filesystem::path& file) {
    QString uri = QUrl::fromLocalFile(q(file.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                       "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{uri} << QString();
    // Answered later: a file manager that is slow to start must not freeze the menu.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000),
                                                QCoreApplication::instance());
    const QString folder = QUrl::fromLocalFile(q(file.parent_path().string())).toString();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* w) {
                         // With no file manager on the bus, or an error or timeout, the containing
                         // folder is opened instead.
                         if (w->isError()) {
                             QDesktopServices::openUrl(QUrl(folder));
                         }
                         w->deleteLater();
                     });
}

void QtDesktop::copyText(const std::string& text) {
    // The Clipboard mode targets the Ctrl+V clipboard, not the X11 primary selection.
    QApplication::clipboard()->setText(q(text), QClipboard::Clipboard);
}

void QtDesktop::activate() {
    // No window of our own to raise; dialogs come to the front as they open.
}
