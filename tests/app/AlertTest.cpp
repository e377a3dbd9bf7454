// The one alert of the application: the real message box (focus, Return,
// Escape, window-modal opening) once per behaviour, and the responder that
// answers it everywhere else.
#include "app/alerts/Alert.h"
#include "app/alerts/NoteSessionAlerts.h"
#include "store/QVRDataStore.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The message box showing now, if any.
QMessageBox* shownBox()
{
    // Scans the top-level widgets instead of holding a pointer, because Alert::run builds its
    // QMessageBox inside; the first visible one is returned, so at most one box should be up
    // whenever this is called.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    // Null is also what the tests expect after an answer, as proof that the box has closed.
    return nullptr;
}

// Runs `alert` for real; once its box shows, `inside` looks at it and a key
// press (or a click by `inside`) answers it.
int runAnswering(const Alert& alert, const std::function<void(QMessageBox*)>& inside)
{
    // run() blocks in the box's own modal loop, so the look and the answer must be queued before
    // it; a zero-delay single shot fires on the first turn of that loop, once the box is showing.
    QTimer::singleShot(0, qApp, [inside] {
        QMessageBox* box = shownBox();
        if (!box) {
            // ADD_FAILURE records the failure without leaving the test; a fatal ASSERT here would
            // only return from the lambda anyway.
            ADD_FAILURE() << "no message box shows";
            return;
        }
        // A key press or click made in here closes the box, and run() then returns the index of
        // that answer.
        inside(box);
        // Whatever the check did, the box must not outlive it.
        if (box->isVisible())
            box->done(QDialog::Rejected);
    });
    // The queued lambda runs inside this call, so by the time it returns the checks are done and
    // the box is closed.
    return alert.run();
}

} // namespace

// Each row builds a fresh Alert with the same three texts and its own buttons, then answers by a
// key; the index returned counts only added buttons, with 0 as the implicit OK when none are
// added.
TEST(Alert, RealBoxTakesTheFocusAndAnswersReturnAndEscapeByItsButtons)
{
    struct Row
    {
        const char* name;
        QList<Alert::Button> buttons;
        // An index into buttons, or Alert::NoButton to leave the choice to the box.
        int defaultButton;
        int escapeButton;
        // Clicked on whatever widget has the focus once the box is active.
        Qt::Key key;
        // The index run() must return: "Escape finds the only Cancel" names no escape button and
        // still gets 1, the one RejectRole button; "Return never destroys" gets Cancel at 1, not
        // the DestructiveRole button at 0.
        int chosen;
    };
    const Row rows[] = {
        {"no buttons: one OK", {}, Alert::NoButton, Alert::NoButton, Qt::Key_Return, 0},
        {"no buttons: Escape is OK too", {}, Alert::NoButton, Alert::NoButton, Qt::Key_Escape, 0},
        {"OK default, Return",
         {{"OK", QMessageBox::AcceptRole}, {"Cancel", QMessageBox::RejectRole}},
         0,
         Alert::NoButton,
         Qt::Key_Return,
         0},
        {"Escape finds the only Cancel",
         {{"OK", QMessageBox::AcceptRole}, {"Cancel", QMessageBox::RejectRole}},
         0,
         Alert::NoButton,
         Qt::Key_Escape,
         1},
        {"Cancel made the default",
         {{"Reset", QMessageBox::AcceptRole}, {"Cancel", QMessageBox::RejectRole}},
         1,
         1,
         Qt::Key_Return,
         1},
        {"Return never destroys",
         {{"Quit Anyway", QMessageBox::DestructiveRole}, {"Cancel", QMessageBox::RejectRole}},
         1,
         1,
         Qt::Key_Return,
         1},
        {"named escape among three",
         {{"Save", QMessageBox::AcceptRole},
          {"Don't Save", QMessageBox::DestructiveRole},
          {"Cancel", QMessageBox::RejectRole}},
         0,
         2,
         Qt::Key_Escape,
         2},
    };
    for (const Row& row : rows) {
        // The text, reason and cause land in the box's text, informativeText and detailedText,
        // each checked inside the box below.
        Alert alert(QMessageBox::Warning, QStringLiteral("The text"), QStringLiteral("The reason"));
        alert.setWindowTitle(QStringLiteral("Title"));
        alert.setName(QStringLiteral("testAlert"));
        alert.setDetailedText(QStringLiteral("The cause"));
        for (const Alert::Button& button : row.buttons)
            alert.addButton(button.title, button.role);
        // With NoButton for both, the box picks by the buttons' roles, as in the first four rows.
        alert.setDefaultButton(row.defaultButton);
        alert.setEscapeButton(row.escapeButton);
        const int chosen = runAnswering(alert, [&](QMessageBox* box) {
            EXPECT_EQ(box->objectName(), "testAlert") << row.name;
            EXPECT_EQ(box->windowTitle(), "Title") << row.name;
            EXPECT_EQ(box->text(), "The text") << row.name;
            EXPECT_EQ(box->informativeText(), "The reason") << row.name;
            EXPECT_EQ(box->detailedText(), "The cause") << row.name;
            EXPECT_EQ(box->icon(), QMessageBox::Warning) << row.name;
            // Less the one that shows the detail, which never answers.
            EXPECT_EQ(box->buttons().size() - 1, row.buttons.isEmpty() ? 1 : row.buttons.size()) << row.name;
            // A real box takes the keyboard: the keys below reach it, not
            // whatever had the focus before.
            EXPECT_EQ(QApplication::activeModalWidget(), box) << row.name;
            // Waits until the box is the active window; only then does the focus widget, and so
            // the key press, belong to it.
            EXPECT_TRUE(QTest::qWaitForWindowActive(box)) << row.name;
            EXPECT_TRUE(box->isAncestorOf(QApplication::focusWidget())) << row.name;
            // The key goes to the focused child, so the box's own default and escape handling
            // picks the answer, as it would for a user.
            QTest::keyClick(QApplication::focusWidget(), row.key);
        });
        EXPECT_EQ(chosen, row.chosen) << row.name;
        // No box is left up, so the next row's shownBox cannot find this one.
        EXPECT_EQ(shownBox(), nullptr) << row.name;
    }
}

// open() does not block: it shows the box window-modal over a parent and reports the answer
// through the callback.
TEST(Alert, OpenedBoxIsModalToItsWindowAndAnswersLater)
{
    QWidget window;
    window.show();
    // The parent must be exposed before a box can be made modal to it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Alert alert(QMessageBox::Information, QStringLiteral("Later"));
    const int first = alert.addButton(QStringLiteral("First"), QMessageBox::AcceptRole);
    const int second = alert.addButton(QStringLiteral("Second"), QMessageBox::ActionRole);
    // -2 means the callback has not run; the later checks compare against the indices addButton
    // returned.
    int chosen = -2;
    alert.open(&window, [&](int index) { chosen = index; });
    // Nothing is answered yet: open() did not wait.
    EXPECT_EQ(chosen, -2);
    // QPointer turns null when the box is deleted, which the last check relies on.
    QPointer<QMessageBox> box = shownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), &window);
    // Found by its text, since the box's buttons list has an order of its own and holds the detail
    // button too.
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Second")
            button->click();
    }
    // The click alone delivered the answer, with no turn of the event loop in between.
    EXPECT_EQ(chosen, second);
    EXPECT_NE(chosen, first);
    // deleteLater only takes effect when DeferredDelete events are handled; flushing them here
    // lets the QPointer see the deletion without running a full loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull()) << "the box goes once answered";
}

// While an AlertResponder lives, alerts are answered by it instead of shown; responders nest, and
// only the newest live one answers and records.
TEST(Alert, ResponderRecordsEachAlertAndTheNewestAnswers)
{
    Alert question(QMessageBox::Question, QStringLiteral("Quit?"));
    const int quit = question.addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    const int cancel = question.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    question.setDefaultButton(cancel);

    // Made with no choice, outer answers each alert with its default button, Cancel here.
    AlertResponder outer;
    EXPECT_EQ(question.run(), cancel) << "by default, the default button";
    {
        // Answers by button title; while inner lives, outer answers and records nothing.
        AlertResponder inner(AlertResponder::choosing(QStringLiteral("Quit")));
        EXPECT_EQ(question.run(), quit);
        int later = Alert::NoButton;
        // Under a responder, open() calls back before it returns, unlike the real box in the test
        // above.
        question.open(nullptr, [&](int index) { later = index; });
        EXPECT_EQ(later, quit) << "an opened alert is answered too";
        // texts() holds the main text of each alert it answered, one per run or open, hence two
        // entries.
        EXPECT_EQ(inner.texts(), QStringList({"Quit?", "Quit?"}));
    }
    // An alert with no added buttons answers 0, its implicit OK.
    EXPECT_EQ(Alert(QMessageBox::Information, QStringLiteral("Note")).run(), 0) << "the implicit OK";
    // Once inner is gone, outer answers again; its record skips what inner answered.
    EXPECT_EQ(outer.texts(), QStringList({"Quit?", "Note"})) << "the inner one answered in between";
    // No real box was shown by any of these answers.
    EXPECT_EQ(shownBox(), nullptr);
}

// showError turns a platform::Error and an optional help address into an alert and hands it to the
// responder; the rows vary the failure reason, the suggestion and the address.
TEST(Alert, ErrorAlertsSayWhatFailedAndWhy)
{
    struct Row
    {
        const char* name;
        QString recovery;
        QString reason;
        // A non-empty address adds a second button after OK.
        QString url;
        // The reason and the suggestion joined by a blank line, as in the first row: "The disk is
        // full.", two newlines, "Free some space."; a missing part leaves the other alone, and
        // with neither it is empty.
        QString informative;
        QString detail;
        QStringList buttons;
    };
    // What went wrong and what to do, both in sight: a reason behind "Show
    // Details..." was not read, and the text alone said to reinstall.
    const Row rows[] = {
        {"the reason, then the suggestion",
         "Free some space.",
         "The disk is full.",
         {},
         "The disk is full.\n\nFree some space.",
         {},
         {"OK"}},
        {"the reason alone", {}, "The disk is full.", {}, "The disk is full.", {}, {"OK"}},
        {"a site to visit", {}, {}, "https://example.org/help", {}, {}, {"OK", "Visit Site"}},
    };
    for (const Row& row : rows) {
        platform::Error error;
        error.localizedDescription = QStringLiteral("The note could not be saved.");
        error.recoverySuggestion = row.recovery;
        // A null reason leaves the key out instead of storing an empty string, as in the third
        // row.
        if (!row.reason.isNull())
            error.userInfo.insert(QStringLiteral("NSLocalizedFailureReason"), row.reason);
        AlertResponder responder;
        Alert::showError(error, row.url, false);
        // No error means no alert, which the size check below counts on: two calls, one alert.
        Alert::showError(std::nullopt, row.url, false);
        // shown keeps the Alert objects themselves, so their texts and buttons can be read back.
        ASSERT_EQ(responder.shown.size(), 1) << row.name << ": no error, no alert";
        const Alert& shown = responder.shown.first();
        EXPECT_EQ(shown.text(), error.localizedDescription) << row.name;
        EXPECT_EQ(shown.informativeText(), row.informative) << row.name;
        EXPECT_EQ(shown.detailedText(), row.detail) << row.name;
        QStringList titles;
        for (const Alert::Button& button : shown.buttons())
            titles << button.title;
        EXPECT_EQ(titles, row.buttons) << row.name;
        // OK stays the default in every row, also when Visit Site follows it at index 1.
        EXPECT_EQ(shown.defaultButton(), 0) << row.name;
    }
}

// The store that cannot be opened at start: its alert said to delete and
// reinstall, named no file, and kept the reason behind "Show Details...".
TEST(Alert, UnusableStoreIsToldWithItsReasonAndFileInSight)
{
    // The folder and the file in it go away with the test.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillary.sqlite"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 identical bytes: a file exists at the path, but the store cannot use it.
    file.write(QByteArray(4096, '\x5a'));
    file.close();
    // makeRootStore hands back a store even when opening fails; error() says why.
    const auto root = QVRDataStore::makeRootStore(path);
    ASSERT_TRUE(root->error().has_value());
    // fromError only builds the alert, so its texts can be read with no responder and no box.
    const Alert alert = Alert::fromError(*root->error());
    EXPECT_EQ(alert.text(), QStringLiteral("There was an error loading your data"));
    const QString shown = alert.informativeText();
    // The reason comes first, names the file by its full path, and the store's default suggestion
    // ends it, all in the informative text, leaving the detail empty.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("The store file is not a database"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(path)) << qPrintable(shown);
    EXPECT_TRUE(shown.endsWith(QVRDataStore::defaultRecoverySuggestion())) << "the text as it was";
    EXPECT_TRUE(alert.detailedText().isEmpty());
}

// Names, paths, server messages and note titles come from outside. Markup in
// one showed as a live link, decoded entities, or an image that pushed OK off
// the screen; hundreds of names, or one of thousands of characters, made a
// box taller or wider than the screen.
TEST(Alert, TextsFromOutsideShowAsTheyAreInABoxThatFitsTheScreen)
{
    // A link, an entity and a huge image in one string: a label that took it as rich text would
    // show a link, a decoded character and the image instead of the characters as typed.
    const QString markup = QStringLiteral(
        "<a href=\"https://example.org\">notes</a>&amp;<img src=\"x.png\" width=20000 height=20000>");
    QStringList many;
    // 5000 lines of more than 75 characters each, far more than any screen holds.
    for (int i = 0; i < 5000; ++i)
        many << QStringLiteral("\u201c%1-%2.txt\u201d: not text").arg(QString(60, QLatin1Char('n'))).arg(i);
    struct Row
    {
        const char* name;
        QString text;
        QString informative;
    };
    const Row rows[] = {
        {"markup in a name", QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(markup),
         markup},
        {"thousands of lines", QStringLiteral("5000 files couldn\u2019t be opened."), many.join('\n')},
        {"one name of thousands of characters", QString(20000, QLatin1Char('x')),
         QString(20000, QLatin1Char('y'))},
    };
    // Each row opens a real box, measures it and lets runAnswering close it with Rejected.
    for (const Row& row : rows) {
        runAnswering(Alert(QMessageBox::Warning, row.text, row.informative), [&](QMessageBox* box) {
            // availableGeometry leaves out panels and docks, so the whole frame must fit what a
            // window can use.
            const QRect available = box->screen()->availableGeometry();
            EXPECT_LE(box->frameGeometry().height(), available.height()) << row.name;
            EXPECT_LE(box->frameGeometry().width(), available.width()) << row.name;
            // Only labels whose text holds '<' are checked: those are the ones that rich-text
            // detection could render as markup.
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (label->text().contains(QLatin1Char('<'))) {
                    EXPECT_EQ(label->textFormat(), Qt::PlainText) << row.name;
                }
            }
        });
    }
    // Texts kept after the last run are named a few, the rest counted.
    AlertResponder responder;
    QStringList kept;
    for (int i = 0; i < 5000; ++i)
        kept << QStringLiteral("/kept/note-%1.txt").arg(i);
    // The function gives the parent window for the alert; returning nullptr gives it none, and the
    // responder takes the one alert recovered raises.
    NoteSessionAlerts::prompts([] { return nullptr; }).recovered(kept);
    ASSERT_EQ(responder.shown.size(), 1);
    const QString told = responder.shown.first().informativeText();
    // 4995 counted out of 5000 leaves five named, note-0 to note-4, so note-5 must not show.
    EXPECT_TRUE(told.contains(QStringLiteral("/kept/note-0.txt")));
    EXPECT_FALSE(told.contains(QStringLiteral("/kept/note-5.txt"))) << qPrintable(told);
    EXPECT_TRUE(told.endsWith(QStringLiteral("and 4995 more"))) << qPrintable(told);
}
