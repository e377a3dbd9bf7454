// Calculate: reading the selection with each locale's separators, writing
// the value back, and the command in the editor with its undo step.
#include "AppTestSupport.h"

#include "app/commands/AppMenus.h"
#include "app/commands/CommandRegistry.h"
#include "app/commands/MenuValidator.h"
#include "app/editor/Calculate.h"
#include "app/editor/NoteEditor.h"
#include "app/session/NoteSession.h"
#include "platform/ui/UndoManager.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>

using apptest::AppTest;

namespace {

// Undoes a default locale set by a test.
struct DefaultLocale
{
    // Sets the process-wide default locale, which the editor's Calculate command reads.
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    // Restores the C locale, not whatever was the default before, so later tests always start from
    // C.
    ~DefaultLocale() { QLocale::setDefault(QLocale::c()); }
};

QString calculated(const QString& selection, const QLocale& locale)
{
    // Empty when the text is no expression, or when its value cannot be written back (division by
    // zero, sqrt(-1), overflow).
    const std::optional<ZQNumber> number = Calculate::calculateString(selection, locale);
    return number ? Calculate::formattedCalculation(*number, locale) : QStringLiteral("<none>");
}

} // namespace

TEST(Calculate, ReadsAndWritesNumbersTheWayEachLocaleWritesThem)
{
    struct Row
    {
        const char* locale;
        const char* selection;
        // At most ten decimals, rounded half to even: 1/3 gives ten 3s, 2/3 ends in 7,
        // 0.00000000015 and 0.00000000025 both give 0.0000000002, and -0.00000000001 gives a plain
        // 0.
        const char* result;
    };
    // en_US drops grouping commas, so 1,234.5 + 1 is 1235.5, yet a comma inside max(1,2) separates
    // arguments; de_DE reads 1.234.567,5 * 2 as 1234567.5 times 2, written 2469135 with no
    // grouping.
    const Row rows[] = {
        // Comma grouping, full-stop decimals.
        {"en_US", "1,234.5 + 1", "1235.5"},
        {"en_US", "1,234,567 * 1", "1234567"},
        {"en_US", "max(1,2)", "2"},
        {"en_US", "average(1,2,3)", "2"},
        {"en_US", "max(1, 2) + 1,000", "1002"},
        {"en_US", "1,2345", "<none>"}, // not grouping, and not an operator
        {"en_US", "1/3", "0.3333333333"},
        {"en_US", "2/3", "0.6666666667"},
        {"en_US", "2 * 3", "6"},
        {"en_US", "0.1 + 0.2", "0.3"},
        {"en_US", "-2 * 3", "-6"},
        {"en_US", "3 - 5.5", "-2.5"},
        {"en_US", "10!", "3628800"},
        // max() answers the calculator's decimal type, which rounds half to even.
        {"en_US", "max(0.00000000015, 0)", "0.0000000002"},
        {"en_US", "max(0.00000000025, 0)", "0.0000000002"},
        {"en_US", "max(-0.00000000001, -1)", "0"},
        // No number, or none that could be written back.
        {"en_US", "", "<none>"},
        {"en_US", "hello", "<none>"},
        {"en_US", "1/0", "<none>"},
        {"en_US", "0/0", "<none>"},
        {"en_US", "sqrt(-1)", "<none>"},
        {"en_US", "1e400", "<none>"},
        // Full-stop grouping, comma decimals.
        {"de_DE", "0,5 + 0,25", "0,75"},
        {"de_DE", "1.000 * 2", "2000"},
        {"de_DE", "1.234.567,5 * 2", "2469135"},
        {"de_DE", "max(1,2)", "2"},
        {"de_DE", "(1,5 + 1) * 2", "5"},
        {"de_DE", "-1,5 * 2", "-3"},
        {"de_DE", "1/3", "0,3333333333"},
        // No-break-space grouping, typed as a plain space.
        {"ru_RU", "1 234,5 + 1", "1235,5"},
        {"ru_RU", "1\u00A0234,5 + 1", "1235,5"},
        {"ru_RU", "2 + 3", "5"},
        {"ru_RU", "max(1,2)", "2"},
        {"ru_RU", "-7/2", "-3,5"},
        // Narrow no-break-space grouping.
        {"fr_FR", "1 234,5 + 1", "1235,5"},
        {"fr_FR", "1\u202F234,5 + 1", "1235,5"},
        {"fr_FR", "0,1 + 0,2", "0,3"},
        {"fr_FR", "max(1,2)", "2"},
        {"fr_FR", "1/3", "0,3333333333"},
    };
    // One locale object per row, so each row is parsed with only its own separators.
    for (const Row& row : rows) {
        const QLocale locale(QString::fromLatin1(row.locale));
        EXPECT_EQ(calculated(QString::fromUtf8(row.selection), locale), QString::fromUtf8(row.result))
            << row.locale << ": " << row.selection;
    }
}

// The length alone decides: 999 characters are evaluated, 1001 are refused.
TEST(Calculate, LongSelectionsAreNeverEvaluated)
{
    const QLocale english(QStringLiteral("en_US"));
    // "1" then 499 copies of "+1": 1 + 998 = 999 characters, summing to 500.
    QString sum = QStringLiteral("1") + QStringLiteral("+1").repeated(499); // 999 characters
    EXPECT_EQ(calculated(sum, english), "500");
    // Two more characters make it 1001, and the same sum is no longer evaluated.
    sum += QStringLiteral("+1"); // 1001
    EXPECT_EQ(calculated(sum, english), "<none>");
}

// Selecting "12*(3+4)" and running the command puts 84 in its place; one undo gives the expression
// back and one redo the result.
TEST_F(AppTest, CalculateReplacesTheSelectionAndOneUndoGivesTheExpressionBack)
{
    DefaultLocale locale{QLocale(QStringLiteral("en_US"))};
    app->window()->textView()->setFocus();
    QTest::keyClicks(app->window()->textView(), QStringLiteral("Total 12*(3+4)"));
    QTextCursor cursor = app->window()->textView()->textCursor();
    cursor.movePosition(QTextCursor::End);
    // 8 is the length of "12*(3+4)", so the selection starts just after "Total ".
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 8);
    app->window()->textView()->setTextCursor(cursor);

    // Asserted first, so a failure here points at the detection and not at the command.
    ASSERT_TRUE(Calculate::selectionLooksLikeMath(*app->window()->textView()));
    app->appMenus().commands()->action(QStringLiteral("calculateMenuItem"))->trigger();
    EXPECT_EQ(app->window()->textView()->toPlainText(), "Total 84");
    EXPECT_TRUE(app->noteSession()->noteNeedsSaving());
    EXPECT_EQ(app->undoManager()->undoMenuItemTitle(), "Undo Typing");

    // A single undo restores the whole expression, not one character of it.
    app->undoManager()->undo();
    EXPECT_EQ(app->window()->textView()->toPlainText(), "Total 12*(3+4)");
    app->undoManager()->redo();
    EXPECT_EQ(app->window()->textView()->toPlainText(), "Total 84");
}

TEST_F(AppTest, CalculateKeyWorksInTheEditorWithTheLocaleSeparators)
{
    // The command reads the default locale, so the editor parses comma decimals for this test.
    DefaultLocale locale{QLocale(QStringLiteral("de_DE"))};
    app->window()->show();
    app->window()->activateWindow();
    // The shortcut reaches the action only when the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
    typeInEditor(QStringLiteral("0,5 + 0,25"));
    app->window()->textView()->selectAll();
    // Ctrl+= runs Calculate on the selection; with de_DE, 0,5 + 0,25 becomes 0,75.
    QTest::keyClick(app->window()->textView(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "0,75");
}

TEST_F(AppTest, AMillionCharacterSelectionOpensTheEditMenuWithCalculateDisabled)
{
    // A million characters of sums: evaluating them would take the calculator
    // far longer than the test's time limit; the length alone must decide.
    app->noteEditor().insertText(QStringLiteral("1+1\n").repeated(250000), NoteEditor::Caret::AtStart);
    app->window()->textView()->selectAll();
    // Both found by object name, as the menu bar builds them.
    QMenu* edit = app->window()->menuBar()->findChild<QMenu*>(QStringLiteral("editMenu"));
    QAction* calculate = app->window()->findChild<QAction*>(QStringLiteral("calculateMenuItem"));
    ASSERT_TRUE(edit && calculate);
    // Runs the menu's validation as opening the Edit menu would.
    app->appMenus().menuValidator()->menuNeedsUpdate(edit);
    EXPECT_FALSE(calculate->isEnabled());
    // Forced on and triggered anyway: the command itself must refuse too, so the text is left as
    // it was.
    calculate->setEnabled(true);
    calculate->trigger();
    // 250000 × 4 = 1,000,000 characters, plus the one closing paragraph separator a QTextDocument
    // always counts: 1000001, unchanged.
    EXPECT_EQ(app->window()->textView()->document()->characterCount(), 1000001);
}
