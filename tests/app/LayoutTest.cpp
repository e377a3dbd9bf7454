// Pane geometry, font sizes from the text size, and the status line.
#include "AppTestSupport.h"

#include "app/list/NoteList.h"
#include "app/session/NoteSession.h"
#include "app/window/NSColorAdditions.h"
#include "app/window/NoteWindow.h"
#include "app/window/PaneLayout.h"
#include "app/window/QVRAboutWindowController.h"
#include "store/QVRDateFormatter.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <cmath>

using apptest::AppTest;

// Runs the static geometry helpers on bare sizes, with no window. From the rows, 400 pixels gives
// one pane and 401 gives two. In two-pane layout the list widens with the window (144 at 401, 287
// at 760), but 761 and 1280 both give 294. So the list stops growing past 760 and the detail pane
// takes the rest.
TEST(PaneGeometry, TwoPanesNeedMoreThan400AndTheListStopsGrowingAfter760)
{
    struct Row
    {
        int width;
        bool twoPane;
        int listWidth;
    };
    const Row rows[] = {
        {400, false, 374}, {401, true, 144}, {760, true, 287}, {761, true, 294}, {1280, true, 294},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NoteWindow::fitsTwoPane(row.width), row.twoPane) << row.width;
        const QSize content(row.width, 600);
        // Every row uses a content height of 600, so the expected list height of 544 is 600 less
        // the 56 pixels the layout keeps off the height.
        const QRect list = NoteWindow::listPaneRect(content, row.twoPane);
        EXPECT_EQ(list.width(), row.listWidth) << row.width;
        EXPECT_EQ(list.left(), 13);
        EXPECT_EQ(list.height(), 600 - 56);
        const QRect detail = NoteWindow::detailPaneRect(content, row.twoPane);
        if (row.twoPane) {
            EXPECT_EQ(detail.left(), 13 + row.listWidth + 15) << row.width;
            // QRect::right() is left + width - 1, hence the + 1 to compare the detail's outer edge
            // with the 13-pixel right margin.
            EXPECT_EQ(detail.right() + 1, row.width - 13) << row.width;
        } else {
            // With one pane, the detail pane takes exactly the list's rectangle, margins included.
            EXPECT_EQ(detail, list);
        }
    }
}

// Each row gives a text size, then the list size and the small size derived from it. The list size
// equals the text size for 6, 10 and 12 but falls below it for 20 (18) and 72 (65). The small size
// is below both in every row.
TEST(FontSizes, FollowTheTextSize)
{
    struct Row
    {
        int size, list, small;
    };
    for (const Row& row : {Row{12, 12, 9}, Row{20, 18, 14}, Row{10, 10, 8}, Row{6, 6, 5}, Row{72, 65, 50}}) {
        EXPECT_EQ(NoteCellView::listTextSizeForTextSize(row.size), row.list) << row.size;
        EXPECT_EQ(NoteCellView::smallTextSizeForTextSize(row.size), row.small) << row.size;
    }
}

TEST_F(AppTest, NarrowWindowShowsOnePaneAndReturnsToTheList)
{
    app->noteSession()->saveItem(item("AAAAAAAA-0000-0000-0000-000000000001", "note"),
                                 NoteSession::Sync::Yes);
    // 380 is below the 401 pixels two panes need, so the layout is single-pane once it is adjusted
    // to this size.
    app->window()->resize(380, 500);
    // The pane state is read only after adjustWindowContent has run against the new window size.
    app->paneLayout().adjustWindowContent();
    EXPECT_FALSE(app->paneLayout().twoPane());
    app->paneLayout().activateDetailAndFocus(PaneLayout::Focus::Editor, PaneLayout::Slide::AtOnce);
    EXPECT_TRUE(app->paneLayout().detailShowing());
    app->paneLayout().hideDetails(PaneLayout::SaveNote::Yes, PaneLayout::Sync::No);
    // QTRY_VERIFY polls while running the event loop, so the detail may go away after hideDetails
    // returns rather than within it.
    QTRY_VERIFY(!app->paneLayout().detailShowing());
    // Hiding the detail also writes the noteIsOpen setting as false.
    EXPECT_FALSE(defaults->boolValue("noteIsOpen"));
}

TEST_F(AppTest, StatusCountsLiveNotesWhateverTheList)
{
    app->noteList().updateStatus();
    // Polled, so a status update that is queued rather than immediate still passes; with an empty
    // store the text is "No notes".
    QTRY_COMPARE(app->noteList().currentStatus(), QString("No notes"));
    app->noteSession()->saveItem(
        {{"uuid", "AAAAAAAA-0000-0000-0000-000000000001"}, {"text", "one"}, {"date", 0.5}},
        NoteSession::Sync::No);
    app->noteList().updateStatus();
    // A note dated at or before 1 s shows no date.
    EXPECT_EQ(app->noteList().currentStatus(), "1 note");
    app->noteSession()->saveItem({{"uuid", "AAAAAAAA-0000-0000-0000-000000000002"}, {"text", "two"}},
                                 NoteSession::Sync::Yes);
    app->noteSession()->saveItem({{"uuid", "AAAAAAAA-0000-0000-0000-000000000003"}, {"text", "three"}},
                                 NoteSession::Sync::No);
    // With no note selected, the status is the bare count of all three notes, whichever sync flag
    // each was saved with.
    app->noteSession()->selectNote(nullptr);
    app->noteList().updateStatus();
    EXPECT_EQ(app->noteList().currentStatus(), "3 notes");
}

// The status reads "N notes", a bullet, then the chosen note's updated text from the shared date
// formatter. Each date picks its note by text: 1.65e9 lies between the two dates, so the smaller
// one finds "older". Its row then comes from the list's current order.
TEST_F(AppTest, StatusFollowsTheNoteChosenInTheList)
{
    app->noteSession()->saveItem(
        {{"uuid", "AAAAAAAA-0000-0000-0000-000000000001"}, {"text", "older"}, {"date", 1600000000.0}},
        NoteSession::Sync::No);
    app->noteSession()->saveItem(
        {{"uuid", "AAAAAAAA-0000-0000-0000-000000000002"}, {"text", "newer"}, {"date", 1700000000.0}},
        NoteSession::Sync::No);
    // The default window is wide enough for two panes, so the list is on screen while its
    // selection is changed.
    ASSERT_TRUE(app->paneLayout().twoPane());
    for (const double date : {1600000000.0, 1700000000.0}) {
        const int row = rows().indexOf(date < 1.65e9 ? "older" : "newer");
        // ClearAndSelect replaces any earlier selection. The status is read right after with no
        // polling, so it has to follow the change at once.
        app->window()->tableView()->selectionModel()->setCurrentIndex(app->noteList().listModel()->index(row),
                                                                      QItemSelectionModel::ClearAndSelect);
        // The expected text comes from the same formatter with an empty first argument, so the
        // date format itself is not pinned here.
        EXPECT_EQ(app->noteList().currentStatus(),
                  "2 notes \u2022 " + QVRDateFormatter::sharedFormatter().updatedText(QString(), date));
    }
}

// The short version comes first, then the build in parentheses after one space.
TEST(AboutWindow, VersionReadsShortVersionThenBuildInParentheses)
{
    EXPECT_EQ(QVRAboutViewController::versionText("2.1", "314"), "2.1 (314)");
}

// showAbout builds the controller on first use. The second call returns the same object, as the
// pointer comparison shows. disableInterface hides the about window too.
TEST_F(AppTest, AboutWindowIsMadeOnceAndClosedWhenQuitting)
{
    app->showAbout();
    QVRAboutWindowController* about = app->aboutWindowController();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->viewController()->nameField()->text(), "Quillary");
    about->close();
    app->showAbout();
    EXPECT_EQ(app->aboutWindowController(), about);
    app->disableInterface();
    EXPECT_FALSE(about->isVisible());
}

namespace {

// The contrast ratio of two colours as readability guidelines measure it,
// each composited over the paper first.
double contrast(QColor front, QColor back)
{
    // Colours are judged as they appear on the paper, so translucent palette entries are blended
    // with it first.
    const QColor paper = NSColorAdditions::paperBackgroundColor();
    // Blends c over the paper per channel as c * a + paper * (1 - a). The paper's own alpha is not
    // used and the result is opaque. For example, red 1.0 at alpha 0.5 over a paper red of 0.2
    // gives 0.6.
    const auto over = [&](const QColor& c) {
        const double a = c.alphaF();
        return QColor::fromRgbF(float(c.redF() * a + paper.redF() * (1 - a)),
                                float(c.greenF() * a + paper.greenF() * (1 - a)),
                                float(c.blueF() * a + paper.blueF() * (1 - a)));
    };
    // Each channel is made linear (divided by 12.92 at or below 0.03928, otherwise raised to the
    // power 2.4), then weighted 0.2126, 0.7152 and 0.0722 for red, green and blue.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The 0.05 added to both luminances bounds the ratio: identical colours give 1, and black on
    // white gives 1.05 / 0.05 = 21.
    const double x = luminance(over(front)) + 0.05;
    const double y = luminance(over(back)) + 0.05;
    // The larger over the smaller makes the result the same whichever colour is the lighter.
    return std::max(x, y) / std::min(x, y);
}

} // namespace

// Installs a dark application palette, then rebuilds the app so its widgets are made under it.
// Each listed widget's background role has to be the paper colour. Its three text roles need at
// least 4.5:1 against that background. The editor's highlight needs 1.8:1 on the paper, and its
// highlighted text 4.5:1 on the highlight.
TEST_F(AppTest, EveryTextOnThePaperIsReadableUnderADarkDesktopPalette)
{
    const QPalette desktop = QApplication::palette();
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x24, 0x24, 0x24));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    QApplication::setPalette(dark);
    // Setting the palette alone leaves the running app's widgets as they are, so the app is torn
    // down and started again.
    app.reset();
    start(environment());
    NoteWindow* window = app->window();
    const std::pair<QWidget*, QPalette::ColorRole> backgrounds[] = {
        {window->menuBar(), QPalette::Window},       {window->statusButton(), QPalette::Window},
        {window->addButton(), QPalette::Window},     {window->moreButton(), QPalette::Window},
        {window->gearButton(), QPalette::Window},    {window->tableView(), QPalette::Base},
        {app->window()->textView(), QPalette::Base},
    };
    for (const auto& [widget, background] : backgrounds) {
        const QPalette palette = widget->palette();
        EXPECT_EQ(palette.color(background), NSColorAdditions::paperBackgroundColor())
            << widget->objectName().toStdString();
        // All three text roles are checked on every widget, even those that draw only one of them.
        for (QPalette::ColorRole text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            EXPECT_GE(contrast(palette.color(text), palette.color(background)), 4.5)
                << widget->objectName().toStdString() << " role " << int(text);
    }
    // The editor's selection is seen on the paper, and its text read on it.
    const QPalette editor = app->window()->textView()->palette();
    EXPECT_GE(contrast(editor.color(QPalette::Highlight), editor.color(QPalette::Base)), 1.8);
    EXPECT_GE(contrast(editor.color(QPalette::HighlightedText), editor.color(QPalette::Highlight)), 4.5);
    // The app is destroyed before the desktop palette returns, so tests that follow start from the
    // original palette.
    app.reset();
    QApplication::setPalette(desktop);
}
