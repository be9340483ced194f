/*
 * Drives QtUpdateUI's offer box and progress dialog by finding the visible top-level widget of a
 * type and clicking its buttons. shown() returns the first visible top-level widget that casts to
 * W, or null, and button() finds a box's push button by its exact text. The offer test runs once
 * per button and waits for the box to close before the next round, so each round finds its own
 * box.
 */
#include "features/updates/update_ui.h"
#include "support/scratch_home.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
template <typename W> W* shown() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<W*>(w); found != nullptr && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

QPushButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text) {
            return qobject_cast<QPushButton*>(b);
        }
    }
    return nullptr;
}

// The feed is not signed: its notes must read as text, whatever markup they hold.
TEST(UpdateUI, OfferShowsNotesAsTextAndReportsTheButtonClicked) {
    QtUpdateUI ui;
    UpdateItem item;
    item.displayVersion = "1.2";
    // The notes hold an image tag, an ampersand, bold tags and a newline; each must come out
    // escaped, with the newline as <br>.
    item.notes = "<img src=\"http://tracker.example/x.png\"> & <b>faster</b>\nline two";
    for (auto [label, expected] : {std::pair{"Install Update", UpdateUI::Choice::install},
                                   std::pair{"Later", UpdateUI::Choice::later}}) {
        SCOPED_TRACE(label);
        std::optional<UpdateUI::Choice> answer;
        ui.showUpdateAvailable(item, "1.1", [&](UpdateUI::Choice c) { answer = c; });
        QMessageBox* box = shown<QMessageBox>();
        ASSERT_NE(box, nullptr);
        // Install Update is the default button in both rounds.
        EXPECT_EQ(box->defaultButton(), button(box, "Install Update"));
        const QString informative = box->informativeText();
        EXPECT_TRUE(informative.contains("oarly 1.2 is available; you have 1.1"));
        EXPECT_TRUE(informative.contains("&lt;img src=&quot;http://tracker.example/x.png&quot;&gt;"
                                         " &amp; &lt;b&gt;faster&lt;/b&gt;<br>line two"))
            << informative.toStdString();
        ASSERT_NE(button(box, label), nullptr);
        button(box, label)->click();
        // The choice arrives through the callback, which may run after click returns, so the loop
        // is pumped until it is set.
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 10));
        EXPECT_EQ(*answer, expected);
        // The result is not asserted; the wait only lets this box close before the next round
        // looks for one.
        pumpUntil([] { return shown<QMessageBox>() == nullptr; }, 10);
    }
}

TEST(UpdateUI, ProgressOpensOnceAndCloses) {
    QtUpdateUI ui;
    // The sizes do not fit in an int, so the dialog scales them: 3'000'000'000 of 4'000'000'000
    // shows as 750, i.e. thousandths.
    ui.showProgress("1.2", 0, 4'000'000'000);
    QProgressDialog* progress = shown<QProgressDialog>();
    ASSERT_NE(progress, nullptr);
    ui.showProgress("1.2", 3'000'000'000, 4'000'000'000);
    // A second call updates the same dialog rather than opening another one.
    EXPECT_EQ(shown<QProgressDialog>(), progress);
    EXPECT_EQ(progress->value(), 750);
    ui.hideProgress();
    EXPECT_TRUE(pumpUntil([] { return shown<QProgressDialog>() == nullptr; }, 10));
}
} // namespace
