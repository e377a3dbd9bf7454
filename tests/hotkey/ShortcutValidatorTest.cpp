/*
 * Tests the shortcut validator, which decides whether a key code and mask are taken and builds the
 * refusal error. The validator consults its delegate first, then the system shortcut oracle, then
 * the main menu from the installed provider. The counting oracle and counting menu provider show
 * which of these sources were reached. Masks are passed in the alternate form (0x100 is shown as
 * "Control"/Ctrl) and reported to the delegate in event-flag bits.
 */
#include "hotkey/KRKeyCodeTransformer.h"
#include "hotkey/KRValidator.h"
#include "platform/x11/KeyboardLayout.h"
#include "platform/x11/SystemShortcutOracle.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Forwards to a listed-shortcut oracle and counts queries. A `nullopt` list stands for a system
// list that cannot be read.
class CountingOracle : public SystemShortcutOracle
{
public:
    explicit CountingOracle(std::optional<std::vector<SymbolicHotKey>> list) : inner(std::move(list)) {}
    ShortcutAvailability availability(int64_t code, uint64_t mask) override
    {
        ++asked;
        return inner.availability(code, mask);
    }
    ListedSystemShortcuts inner;
    int asked = 0;
};

// Always claims the combination and records the flags it was asked with, handing back `reason` as
// the explanation.
struct ClaimingDelegate : KRValidatorDelegate
{
    QString reason;
    int asked = 0;
    uint64_t lastFlags = 0;
    bool shortcutValidatorIsKeyCodeAndFlagsTaken(KRValidator*, int64_t, uint64_t flags, QString* r) override
    {
        ++asked;
        lastFlags = flags;
        *r = reason;
        return true;
    }
};

struct Validator : ::testing::Test
{
    std::shared_ptr<CountingOracle> oracle =
        std::make_shared<CountingOracle>(std::vector<SymbolicHotKey>{{49, 0x100, true}, {48, 0x100, false}});
    QMenu menu;
    QMenu sub{QStringLiteral("Edit")};
    int menuAsked = 0;
    KRValidator validator;

    void SetUp() override
    {
        KeyboardLayout::setCurrent(KeyboardLayout::fromNames(QStringLiteral("us")));
        KRValidator::setSystemShortcutOracle(oracle);
        KRValidator::setMainMenuProvider([this] {
            ++menuAsked;
            return menu.actions();
        });
    }
    void TearDown() override
    {
        KRValidator::setSystemShortcutOracle(nullptr);
        KRValidator::setMainMenuProvider({});
    }
    QAction* item(QMenu& m, const QString& title, const QKeySequence& key)
    {
        QAction* a = m.addAction(title);
        a->setShortcut(key);
        return a;
    }
};

} // namespace

// A delegate claim ends the search: neither the oracle nor the menu provider is asked. The mask
// 0x900 reaches the delegate as 0x180000. The error carries a short title, a suggestion quoting
// the delegate's reason, and a single "OK" option. An empty reason falls back to a generic ending,
// and a null error pointer is accepted.
TEST_F(Validator, DelegateRefusalUsesItsReasonAndStopsTheSearch)
{
    ClaimingDelegate d;
    d.reason = QStringLiteral("the editor uses it");
    validator.setDelegate(&d);
    Error e;
    EXPECT_TRUE(validator.isKeyCode(40, 0x900, &e));
    EXPECT_EQ(d.lastFlags, 0x180000u); // asked in event-flag bits
    EXPECT_EQ(e.localizedDescription, QStringLiteral("The key combination Ctrl+Alt+K can't be used!"));
    EXPECT_EQ(
        e.recoverySuggestion,
        QStringLiteral("The key combination \"Control Alt K\" can't be used because the editor uses it."));
    EXPECT_EQ(e.domain, QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.userInfo.value(QStringLiteral("NSLocalizedRecoveryOptions")).toStringList(),
              QStringList{"OK"});
    EXPECT_EQ(oracle->asked, 0);
    EXPECT_EQ(menuAsked, 0);

    d.reason.clear();
    EXPECT_TRUE(validator.isKeyCode(40, 0x100, &e));
    EXPECT_TRUE(e.recoverySuggestion.endsWith(QStringLiteral("because it's already used.")));
    EXPECT_TRUE(validator.isKeyCode(40, 0x100, nullptr));
}

// The enabled system entry refuses Control Space, and the extra 0x800000 bit does not prevent the
// match. Adding 0x200 to the mask makes it differ, and the disabled entry never refuses.
TEST_F(Validator, SystemShortcutsCompareFourBitsAndSkipDisabledEntries)
{
    Error e;
    EXPECT_TRUE(validator.isKeyCode(49, 0x100, &e));
    EXPECT_TRUE(e.recoverySuggestion.startsWith(
        QStringLiteral("The key combination \"Control Space\" can't be used because it's already used by a "
                       "system-wide keyboard shortcut.")));
    EXPECT_TRUE(validator.isKeyCode(49, 0x100 | 0x800000, nullptr)); // the function bit is not compared
    EXPECT_FALSE(validator.isKeyCode(49, 0x300, nullptr));
    EXPECT_FALSE(validator.isKeyCode(48, 0x100, nullptr)); // disabled entry
}

// An unreadable system list makes nothing taken by the system, yet the menus are still asked once.
TEST_F(Validator, UnreadableSystemListCountsAsNotTaken)
{
    KRValidator::setSystemShortcutOracle(std::make_shared<CountingOracle>(std::nullopt));
    EXPECT_FALSE(validator.isKeyCode(40, 0x100, nullptr));
    EXPECT_EQ(menuAsked, 1); // the menus are still searched
}

// Even a key code without text must yield non-empty title and suggestion strings when refused.
TEST_F(Validator, TakenWithoutTextStillGivesAnErrorRecord)
{
    Error e;
    ASSERT_TRUE(validator.isKeyCode(127, 0x100, &e)); // a key code without text
    EXPECT_FALSE(e.localizedDescription.isEmpty());
    EXPECT_FALSE(e.recoverySuggestion.isEmpty());
}

// The menu title's "&" mnemonic marker is dropped in the message. Only the exact modifier set
// matches the item, so adding 0x200 or using 0x1000 misses.
TEST_F(Validator, MenuItemMatchesKeyAndExactModifiers)
{
    item(menu, QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    Error e;
    EXPECT_TRUE(validator.isKeyCode(8, 0x100, &e));
    EXPECT_EQ(e.recoverySuggestion,
              QStringLiteral(
                  "The key combination \"Control C\" can't be used because it's already used by the menu "
                  "item \"Copy\"."));
    EXPECT_FALSE(validator.isKeyCode(8, 0x300, nullptr));  // command-shift-C
    EXPECT_FALSE(validator.isKeyCode(8, 0x1000, nullptr)); // control-C is Meta+C here
}

// The submenu is added before the outer item with the same shortcut, and the reported item is the
// submenu's "Inner".
TEST_F(Validator, SubmenuIsSearchedFirstAndEndsTheSearch)
{
    menu.addMenu(&sub);
    item(sub, QStringLiteral("Inner"), QKeySequence(Qt::CTRL | Qt::Key_N));
    item(menu, QStringLiteral("Outer"), QKeySequence(Qt::CTRL | Qt::Key_N));
    Error e;
    ASSERT_TRUE(validator.isKeyCode(45, 0x100, &e));
    EXPECT_TRUE(e.recoverySuggestion.contains(QStringLiteral("\"Inner\"")));
}

// The four taken pairs line up with the first four menu items in order. The oracle is replaced
// with an empty list, so Control Space is found through the "Search" item rather than the system
// entry. Code 124 is bound to no item.
TEST_F(Validator, FindsMenuItemsBoundToSpecialKeys)
{
    item(menu, QStringLiteral("Back"), QKeySequence(Qt::CTRL | Qt::Key_Left));
    item(menu, QStringLiteral("Delete Note"), QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    item(menu, QStringLiteral("Refresh"), QKeySequence(Qt::Key_F5));
    item(menu, QStringLiteral("Send"), QKeySequence(Qt::CTRL | Qt::Key_Return));
    item(menu, QStringLiteral("Search"), QKeySequence(Qt::CTRL | Qt::Key_Space));
    const std::pair<int64_t, uint64_t> taken[] = {
        {123, 0x100 | 0x800000}, {51, 0x100}, {96, 0x800000}, {36, 0x100}};
    KRValidator::setSystemShortcutOracle(std::make_shared<CountingOracle>(std::vector<SymbolicHotKey>{}));
    for (auto [code, mask] : taken)
        EXPECT_TRUE(validator.isKeyCode(code, mask, nullptr)) << code;
    EXPECT_TRUE(validator.isKeyCode(49, 0x100, nullptr));
    EXPECT_FALSE(validator.isKeyCode(124, 0x100, nullptr));
}

// Text that looks like markup must show as written: the informative label uses plain-text format,
// and the alert has one "OK" button.
TEST(RefusalAlert, ShowsEveryTextLiterally)
{
    Error e = KRValidator::errorWith(QStringLiteral("The key combination ⌘P can't be used!"),
                                     QStringLiteral("used by the menu item \"50% <b>off</b>\"."));
    auto alert = KRAdditions::alertWithNonRecoverableError(e);
    EXPECT_EQ(alert->text(), e.localizedDescription);
    EXPECT_EQ(alert->informativeText(), e.recoverySuggestion);
    auto* info = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->textFormat(), Qt::PlainText);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), QStringLiteral("OK"));
}
