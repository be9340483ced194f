#include "ui/qt_desktop.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>

namespace {
// Runs the alert; once it shows, records each label's text and whether it is shown as plain
// text, then presses the first button.
std::map<std::string, bool> labelsOf(Alert alert) {
    std::map<std::string, bool> plain;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                plain[label->text().toStdString()] = label->textFormat() == Qt::PlainText;
            }
        }
        static_cast<QDialog*>(dialog)->done(alertFirstButton);
    });
    QtDesktop desktop;
    desktop.runAlert(alert);
    return plain;
}
} // namespace

// Texts come from the hub, folder names and error messages; markup in them is shown as written.
TEST(QtDesktopAlert, TextsAreShownAsPlainText) {
    const std::string message = "Couldn't back up to <b>R&D</b>";
    const std::string informative = "<a href=\"http://example.invalid\">the hub</a> said no";
    const std::string error = "<i>PINs differ</i>";
    Alert plainAlert{message, informative, {"OK", "Cancel"}, {}, {}};
    Alert pinAlert{message, informative, {"Save", "Cancel"}, {{"PIN", ""}}, error};
    for (const auto& [name, alert, texts] :
         {std::tuple{"message box", plainAlert, std::vector{message, informative}},
          std::tuple{"PIN dialog", pinAlert, std::vector{message, informative, error}}}) {
        SCOPED_TRACE(name);
        auto labels = labelsOf(alert);
        for (const auto& text : texts) {
            ASSERT_TRUE(labels.count(text)) << text;
            EXPECT_TRUE(labels[text]) << text;
        }
    }
}
