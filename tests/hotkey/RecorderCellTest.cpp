/*
 * Tests the shortcut recorder cell and the widget control built on it. The tests drive them with
 * synthetic key events on a US layout and check the combination stored, the text shown, the
 * delegate reports, the alerts and beeps, and the persisted forms. The `Recorder` fixture swaps
 * the validator's and cell's static hooks (system shortcut oracle, main menu, alert presenter,
 * held flags) for test doubles, and restores them in `TearDown`. A test starts recording by
 * sending space, sends one combination, then inspects the cell. The `Control` fixture also shows
 * the widget, so real key clicks, keyboard grabs and mouse clicks reach it.
 */
#include "hotkey/KRKeyCodeTransformer.h"
#include "hotkey/KRRecorderControl.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/KeyboardLayout.h"
#include "platform/x11/SystemShortcutOracle.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <limits>

using namespace platform;
namespace KF = platform::KeyFlags;

namespace {

// Serves as both the cell's and the control's delegate, so either kind of test can read every
// reported combination from one `changes` list. `claim` makes every "is it taken" question answer
// yes, always with the same reason text.
struct RecordingDelegate : KRRecorderCellDelegate, KRRecorderDelegate
{
    std::vector<KeyCombo> changes;
    bool claim = false;
    void keyRecorderCellKeyComboDidChange(KRRecorderCell*, KeyCombo c) override { changes.push_back(c); }
    bool keyRecorderCellIsKeyCodeAndFlagsTaken(KRRecorderCell*, int64_t, uint64_t, QString* r) override
    {
        *r = QStringLiteral("it is mine");
        return claim;
    }
    void keyRecorderKeyComboDidChange(KRRecorderControl*, KeyCombo c) override { changes.push_back(c); }
    bool keyRecorderIsKeyCodeAndFlagsTaken(KRRecorderControl*, int64_t, uint64_t, QString* r) override
    {
        *r = QStringLiteral("it is mine");
        return claim;
    }
};

// Builds a key event for a key code and flag mask through the current keyboard layout, so the
// characters come from the US layout set in `SetUp`.
KeyEventInfo key(int code, uint64_t flags)
{
    return KeyMap::makeKeyEvent(code, flags, KeyboardLayout::current());
}

// Shared fixture. The static hooks installed in `SetUp` capture `this`, so `TearDown` must clear
// them before the fixture's members go away.
struct Recorder : ::testing::Test
{
    RecordingDelegate delegate;
    KRRecorderCell cell;
    std::vector<Error> alerts;
    uint64_t heldFlags = 0;
    QMenu menu;

    void SetUp() override
    {
        // A fixed US layout keeps codes tied to letters: code 40 gives "K" and code 49 gives
        // "Space" in the expected strings.
        KeyboardLayout::setCurrent(KeyboardLayout::fromNames(QStringLiteral("us")));
        // An empty system list means no system-wide shortcut can make a combination taken. Only
        // the delegate or the menu can refuse one.
        KRValidator::setSystemShortcutOracle(
            std::make_shared<ListedSystemShortcuts>(std::vector<SymbolicHotKey>{}));
        KRValidator::setMainMenuProvider([this] { return menu.actions(); });
        // Alerts are collected instead of shown, so tests can count them and read their text
        // without a modal dialog.
        KRRecorderCell::setAlertPresenter([this](const Error& e) { alerts.push_back(e); });
        KRRecorderCell::setCurrentFlagsProvider([this] { return heldFlags; });
        cell.setDelegate(&delegate);
    }
    void TearDown() override
    {
        KRValidator::setSystemShortcutOracle(nullptr);
        KRValidator::setMainMenuProvider({});
        KRRecorderCell::setAlertPresenter({});
        KRRecorderCell::setCurrentFlagsProvider({});
    }
    // Space (code 49) with no modifiers starts recording. Both checks abort the helper if
    // recording did not begin.
    void startRecording()
    {
        ASSERT_TRUE(cell.performKeyEquivalent(key(49, 0)));
        ASSERT_TRUE(cell.isRecording());
    }
};

} // namespace

// Option with Command on code 40 is stored as mask 0x180000, reported once, and shown as
// "Ctrl+Alt+K". Recording ends after the first accepted combination.
TEST_F(Recorder, OptionCommandKRecordsOnceAndStopsRecording)
{
    startRecording();
    EXPECT_TRUE(cell.performKeyEquivalent(key(40, KF::Option | KF::Command)));
    EXPECT_EQ(cell.keyCombo(), (KeyCombo{0x180000, 40}));
    ASSERT_EQ(delegate.changes.size(), 1u);
    EXPECT_EQ(delegate.changes[0], (KeyCombo{0x180000, 40}));
    EXPECT_FALSE(cell.isRecording());
    EXPECT_EQ(cell.keyComboString(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_TRUE(cell.hasKeyChars());
    EXPECT_EQ(cell.keyCharsIgnoringModifiers(), QStringLiteral("k"));
}

// A modifier-less letter is not consumed: `performKeyEquivalent` returns false and recording goes
// on. Escape then ends recording without touching the earlier combination or notifying the
// delegate.
TEST_F(Recorder, PlainKeyIsIgnoredAndEscapeCancels)
{
    cell.setKeyCombo({0x100000, 8});
    delegate.changes.clear();
    startRecording();
    EXPECT_FALSE(cell.performKeyEquivalent(key(40, 0)));
    EXPECT_TRUE(cell.isRecording());
    EXPECT_TRUE(cell.performKeyEquivalent(key(53, 0)));
    EXPECT_FALSE(cell.isRecording());
    EXPECT_EQ(cell.keyCombo(), (KeyCombo{0x100000, 8}));
    EXPECT_TRUE(delegate.changes.empty());
}

// Each row uses a fresh cell without the fixture delegate, so only the key-only and cancel-key
// settings decide the outcome. Every row ends recording; `recorded` says whether the pressed code
// became the stored one.
TEST_F(Recorder, KeyOnlyAndCancelKeyRules)
{
    const struct
    {
        bool keyOnly, escapeRecords;
        int code;
        uint64_t flags;
        bool recorded;
    } rows[] = {
        {false, false, 117, 0, true}, // forward delete carries the function bit: a valid combination
        {false, false, 51, 0, false}, // delete alone cancels
        {false, false, 53, KF::Command, true},
        {true, false, 40, 0, true},  // key only: a plain letter records
        {true, false, 53, 0, false}, // ...but escape still cancels
        {true, true, 53, 0, true},   // unless cancel keys record
        {false, false, 96, 0, true}, // F5 alone: function bit
    };
    for (const auto& r : rows) {
        KRRecorderCell c;
        c.setAllowsKeyOnly(r.keyOnly, r.escapeRecords);
        c.performKeyEquivalent(key(49, 0));
        ASSERT_TRUE(c.isRecording());
        EXPECT_TRUE(c.performKeyEquivalent(key(r.code, r.flags)));
        EXPECT_FALSE(c.isRecording());
        // A cancelled row leaves the empty combination, whose code never equals the row's code, so
        // the comparison stays false.
        EXPECT_EQ(c.keyCombo().code == r.code, r.recorded) << r.code << " keyOnly " << r.keyOnly;
    }
}

// Required flags appear in `recordingFlags` as soon as recording starts, and they are ORed into a
// plain key press: code 40 alone records as Command+40.
TEST_F(Recorder, RequiredFlagsShowAtOnceAndJoinTheCombination)
{
    cell.setRequiredFlags(KF::Command);
    startRecording();
    EXPECT_EQ(cell.recordingFlags(), KF::Command);
    EXPECT_TRUE(cell.performKeyEquivalent(key(40, 0)));
    EXPECT_EQ(cell.keyCombo(), (KeyCombo{KF::Command, 40}));
}

// Caps Lock is stripped from both live flags and recorded combinations. Narrowing the allowed set
// to 0x800000 re-filters the stored Command+40 to flags 0 and reports that change once. A later
// `setKeyCombo` is filtered the same way. Code 40 with no flags then counts as empty, because
// key-only is not allowed.
TEST_F(Recorder, FilterDropsCapsLockAndFlagsOutsideTheAllowedSet)
{
    startRecording();
    cell.flagsChanged(KF::CapsLock | KF::Shift);
    EXPECT_EQ(cell.recordingFlags(), KF::Shift);
    cell.performKeyEquivalent(key(40, KF::CapsLock | KF::Command));
    EXPECT_EQ(cell.keyCombo().flags, KF::Command);
    delegate.changes.clear();
    cell.setAllowedFlags(0x800000);
    EXPECT_EQ(cell.keyCombo().flags, 0u); // re-filtered and reported
    EXPECT_EQ(delegate.changes.size(), 1u);
    cell.setKeyCombo({KF::Command, 40});
    EXPECT_EQ(cell.keyCombo(), (KeyCombo{0, 40}));
    EXPECT_TRUE(cell._isEmpty());
    EXPECT_TRUE(cell.keyComboString().isNull());
}

// With the delegate claiming every combination, the refusal alert's suggestion quotes the
// combination in words ("Control K") and the delegate's reason. Recording continues so the user
// can try another key, and no change is reported.
TEST_F(Recorder, TakenCombinationShowsTheReasonAndKeepsRecording)
{
    delegate.claim = true;
    startRecording();
    EXPECT_TRUE(cell.performKeyEquivalent(key(40, KF::Command)));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].recoverySuggestion,
              QStringLiteral("The key combination \"Control K\" can't be used because it is mine."));
    EXPECT_TRUE(cell.isRecording());
    EXPECT_TRUE(delegate.changes.empty());
}

// An event with both character strings cleared cannot be named. It is consumed, beeps once and
// ends recording, leaving code -1.
TEST_F(Recorder, EventWithoutCharactersBeepsAndEnds)
{
    int beeps = 0;
    QObject::connect(&cell, &KRRecorderCell::beeped, [&] { ++beeps; });
    startRecording();
    KeyEventInfo e = key(40, KF::Command);
    e.characters.clear();
    e.charactersIgnoringModifiers.clear();
    EXPECT_TRUE(cell.performKeyEquivalent(e));
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(cell.isRecording());
    EXPECT_EQ(cell.keyCombo().code, -1);
}

// One row per function key sent through the real widget. `what` doubles as the test name suffix in
// the instantiation.
struct FunctionKeyRow
{
    const char* what;
    Qt::Key key;
    const char* shown; // nullptr: refused with a beep, nothing recorded
};

class FunctionKeyThroughTheControl : public Recorder, public ::testing::WithParamInterface<FunctionKeyRow>
{
};

// The control starts with Command+8 so a refusal can be seen as that combination surviving. The
// alert message after `<<` is only evaluated when the expectation fails, so `front()` is read only
// when `alerts` is non-empty.
TEST_P(FunctionKeyThroughTheControl, IsRecordedByNameOrRefusedWithoutAnEmptyNamedAlert)
{
    const FunctionKeyRow& row = GetParam();
    KRRecorderControl control;
    control.setKeyCombo({KF::Command, 8});
    control.setDelegate(&delegate);
    int beeps = 0;
    QObject::connect(control.cell(), &KRRecorderCell::beeped, [&] { ++beeps; });
    QTest::keyClick(&control, Qt::Key_Space);
    ASSERT_TRUE(control.cell()->isRecording());
    QTest::keyClick(&control, row.key, Qt::ControlModifier);
    EXPECT_FALSE(control.cell()->isRecording());
    EXPECT_TRUE(alerts.empty()) << alerts.front().localizedDescription.toStdString();
    if (row.shown) {
        EXPECT_EQ(control.keyComboString(), QString::fromUtf8(row.shown));
        EXPECT_EQ(beeps, 0);
    } else {
        EXPECT_EQ(control.keyCombo(), (KeyCombo{KF::Command, 8})) << control.keyComboString().toStdString();
        EXPECT_EQ(beeps, 1);
        EXPECT_TRUE(delegate.changes.empty());
    }
    // Detaches the fixture's delegate before it is destroyed, since the control is declared later
    // and outlives nothing here.
    control.setDelegate(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    UsLayout, FunctionKeyThroughTheControl,
    ::testing::Values(FunctionKeyRow{"F1", Qt::Key_F1, "Ctrl+F1"},
                      FunctionKeyRow{"F19", Qt::Key_F19, "Ctrl+F19"},
                      // Code 90: the layout puts the microphone-mute key there, with no text.
                      FunctionKeyRow{"F20", Qt::Key_F20, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

// Code 127 is swapped in after the event is built, so the characters are real but the code has no
// key-table name. The result is a single beep, no alert, recording ended, and the previous
// Command+8 kept.
TEST_F(Recorder, KeyOutsideTheKeyTableIsRefusedWithABeepNotAnAlert)
{
    int beeps = 0;
    QObject::connect(&cell, &KRRecorderCell::beeped, [&] { ++beeps; });
    cell.setKeyCombo({KF::Command, 8});
    startRecording();
    KeyEventInfo nameless = key(40, KF::Command);
    nameless.code = 127;
    EXPECT_TRUE(cell.performKeyEquivalent(nameless));
    EXPECT_TRUE(alerts.empty()) << alerts.front().localizedDescription.toStdString();
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(cell.isRecording());
    EXPECT_EQ(cell.keyCombo(), (KeyCombo{KF::Command, 8}));
}

// The accessible name spells the combination in words, using "Control" for Command and "Super" for
// Control. A nameless key (127) or the empty combination falls back to the placeholder text.
TEST_F(Recorder, ScreenReaderHearsTheCombinationInWords)
{
    KRRecorderControl control;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&control);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    const struct
    {
        KeyCombo combo;
        const char* name;
    } rows[] = {
        {{KF::Command | KF::Option, 40}, "Control Alt K"},
        {{KF::Control | KF::Shift, 122}, "Shift Super F1"},
        {{KF::Command, 49}, "Control Space"},
        {{KF::Command, 127}, "Click to record shortcut"}, // a key with no name
        {{}, "Click to record shortcut"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        control.setKeyCombo(row.combo);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(row.name));
    }
    // Recording through the keyboard names the new combination too.
    QTest::keyClick(&control, Qt::Key_Space);
    // While recording, the description prompts for input; once a combination is taken it is
    // cleared again.
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("Type shortcut"));
    QTest::keyClick(&control, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Control Shift J"));
    EXPECT_TRUE(iface->text(QAccessible::Description).isEmpty());
    // A name the application gives still wins.
    control.setAccessibleName(QStringLiteral("Keyboard shortcut"));
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Keyboard shortcut"));
}

// The same hostile code/flags pairs are fed through three readers: a binding value, an autosaved
// dictionary and an archive. Fractional, negative, NaN, oversized or string values yield the empty
// combination. Whole numbers of double, unsigned, short or int type are accepted. For example,
// 40.0 with double(Command) reads as Command+40.
TEST_F(Recorder, StoredValuesOutOfRangeReadAsTheEmptyCombination)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        QVariant code, flags;
        KeyCombo expected;
    } rows[] = {
        {1e30, -5.5, {}},
        {40.5, qulonglong(KF::Command), {}},
        {-3, qulonglong(KF::Command), {}},
        {0x8000, qulonglong(KF::Command), {}},
        {qulonglong(40) << 40, qulonglong(KF::Command), {}},
        {nan, qulonglong(KF::Command), {}},
        {40, inf, {}},
        {40, -1, {}},
        {40, 1.8446744073709552e19, {}}, // 2^64: no mask is that large
        {40, QStringLiteral("1048576"), {}},
        {40.0, double(KF::Command), {KF::Command, 40}},
        {qulonglong(40), qulonglong(KF::Command | KF::Option), {KF::Command | KF::Option, 40}},
        {short(12), int(KF::Shift), {KF::Shift, 12}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code.toString().toStdString() + " / " + r.flags.toString().toStdString());
        // Rows expecting the empty combination must also produce a null display string.
        const bool empty = r.expected == KeyCombo{};
        // A binding.
        KRRecorderControl bound;
        // Starting from Command+8 shows that a rejected value clears the control rather than
        // keeping the old combination.
        bound.setKeyCombo({KF::Command, 8});
        bound.setObjectValue(QVariantMap{{"keyCode", r.code}, {"modifierFlags", r.flags}});
        EXPECT_EQ(bound.keyCombo(), r.expected);
        EXPECT_EQ(bound.keyComboString().isNull(), empty) << bound.keyComboString().toStdString();
        // Autosave.
        UserDefaults::standard().set(QStringLiteral("KeyRecorder Hostile"), QVariant());
        UserDefaults::standard().set(QStringLiteral("KeyRecorder Hostile"),
                                     QVariantMap{{"keyCode", r.code}, {"modifierFlags", r.flags}});
        KRRecorderCell saved;
        saved.setAutosaveName(QStringLiteral("Hostile"));
        saved._loadKeyCombo();
        EXPECT_EQ(saved.keyCombo(), r.expected);
        // The archive.
        KRRecorderCell archived;
        archived.initWithCoder(QVariantMap{{"keyComboCode", r.code}, {"keyComboFlags", r.flags}});
        EXPECT_EQ(archived.keyCombo(), r.expected);
    }
    // The hot-key form of the mask, too.
    UserDefaults::standard().set(QStringLiteral("KeyRecorder Hostile"),
                                 QVariantMap{{"keyCode", 3}, {"modifiers", -5.5}});
    KRRecorderCell carbon;
    carbon.setAutosaveName(QStringLiteral("Hostile"));
    carbon._loadKeyCombo();
    EXPECT_EQ(carbon.keyCombo(), KeyCombo{});
}

// Saving writes the mask twice, as event flags 0x180000 and as the alternate form 0x900, along
// with the unshifted characters. A second cell with the same autosave name reads the combination
// and characters back. An entry holding only the alternate mask 0x1100 is converted to 0x140000
// and carries no characters.
TEST_F(Recorder, AutosaveWritesBothMaskFormsAndReadsThemBack)
{
    cell.setAutosaveName(QStringLiteral("RoundTrip"));
    startRecording();
    cell.performKeyEquivalent(key(40, KF::Option | KF::Command));
    const QVariantMap d = UserDefaults::standard().dictionary(QStringLiteral("KeyRecorder RoundTrip"));
    EXPECT_EQ(d.value("keyCode").toLongLong(), 40);
    EXPECT_EQ(d.value("modifierFlags").toULongLong(), 0x180000u);
    EXPECT_EQ(d.value("modifiers").toULongLong(), 0x900u);
    EXPECT_EQ(d.value("keyCharsIgnoringModifiers").toString(), QStringLiteral("k"));

    KRRecorderCell other;
    other.setAutosaveName(QStringLiteral("RoundTrip"));
    other._loadKeyCombo();
    EXPECT_EQ(other.keyCombo(), (KeyCombo{0x180000, 40}));
    EXPECT_TRUE(other.hasKeyChars());

    UserDefaults::standard().set(QStringLiteral("KeyRecorder CarbonOnly"),
                                 QVariantMap{{"keyCode", 3}, {"modifiers", 0x1100}});
    other.setAutosaveName(QStringLiteral("CarbonOnly"));
    other._loadKeyCombo();
    EXPECT_EQ(other.keyCombo(), (KeyCombo{0x140000, 3}));
    EXPECT_FALSE(other.hasKeyChars());
}

// The archive names an autosave key that was never written. The archived Command+40 must survive,
// and no reported change may carry code 0.
TEST_F(Recorder, AbsentAutosaveEntryKeepsTheArchivedCombination)
{
    KRRecorderCell archived;
    archived.setDelegate(&delegate);
    archived.setAllowsKeyOnly(true);
    archived.initWithCoder(QVariantMap{{"autosaveName", "NeverSaved"},
                                       {"keyComboCode", 40},
                                       {"keyComboFlags", qulonglong(KF::Command)},
                                       {"allowsKeyOnly", true}});
    EXPECT_EQ(archived.keyCombo(), (KeyCombo{KF::Command, 40}));
    for (const KeyCombo& c : delegate.changes)
        EXPECT_NE(c.code, 0) << "invented the A key";
}

// The cell is archived and decoded into a fresh one. Style, animation, key-only and escape
// settings come back unchanged. The allowed mask gains 0x800000: 0x1E0000 | 0x800000 = 0x9E0000.
TEST_F(Recorder, ArchiveRoundTripAddsTheFunctionBit)
{
    cell.setAllowedFlags(0x1E0000);
    cell.setStyle(1);
    cell.setAnimates(true);
    cell.setAllowsKeyOnly(true, true);
    cell.setKeyCombo({KF::Shift, 12});
    KRRecorderCell copy;
    copy.initWithCoder(cell.encodeWithCoder());
    EXPECT_EQ(copy.allowedFlags(), 0x9E0000u);
    EXPECT_EQ(copy.keyCombo(), (KeyCombo{KF::Shift, 12}));
    EXPECT_EQ(copy.style(), 1);
    EXPECT_TRUE(copy.animates());
    EXPECT_TRUE(copy.allowsKeyOnly());
    EXPECT_TRUE(copy.escapeKeysRecord());
}

// Style 0 starts recording at once even with animation on, so the cell is reset before switching
// to style 1. In style 1 the start animates: recording is off while ten ticks each advance
// progress by the same fixed step. The eleventh tick finishes the transition, turns recording on
// and resets progress to 0.
TEST_F(Recorder, AnimatedTransitionEndsOnTheEleventhTick)
{
    cell.setAnimates(true);
    cell.setStyle(0);
    startRecording(); // style 0 never animates
    cell._endRecording();
    cell.setStyle(1);
    cell.performKeyEquivalent(key(49, 0));
    EXPECT_TRUE(cell.isAnimatingNow());
    EXPECT_FALSE(cell.isRecording());
    for (int i = 0; i < 10; ++i)
        cell._transitionTick();
    EXPECT_FALSE(cell.isRecording());
    EXPECT_NEAR(cell.transitionProgress(), 10 * 0.095238097012043, 1e-9);
    cell._transitionTick();
    EXPECT_TRUE(cell.isRecording());
    EXPECT_FALSE(cell.isAnimatingNow());
    EXPECT_EQ(cell.transitionProgress(), 0);
}

// --- the control ---

struct Control : Recorder
{
    // The widget under test; the fixture gives it the shared delegate and a visible, focused
    // window.
    KRRecorderControl control;
    void SetUp() override
    {
        Recorder::SetUp();
        control.setDelegate(&delegate);
        control.setFrame(QRect(0, 0, 200, 22));
        control.show();
        control.activateWindow();
        control.setFocus();
        // Key clicks and keyboard grabs need a mapped window, so setup fails if it never becomes
        // exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    }
};

// Width is raised to at least 50 and height is always forced to 22, whichever setter is used.
TEST_F(Control, FrameIsFixedHeightAndAtLeastFiftyWide)
{
    control.setFrame(QRect(0, 0, 30, 40));
    EXPECT_EQ(control.size(), QSize(50, 22));
    control.setFrameSize(QSize(200, 10));
    EXPECT_EQ(control.size(), QSize(200, 22));
}

TEST_F(Control, RecordsThroughKeyEventsAndShowsTheCombination)
{
    QTest::keyClick(&control, Qt::Key_Space);
    ASSERT_TRUE(control.cell()->isRecording());
    QTest::keyClick(&control, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(control.keyCombo(), (KeyCombo{0x180000, 40}));
    EXPECT_EQ(control.keyComboString(), QStringLiteral("Ctrl+Alt+K"));
    ASSERT_FALSE(delegate.changes.empty());
    EXPECT_EQ(delegate.changes.back(), (KeyCombo{0x180000, 40}));
}

// While idle the control leaves Ctrl+N's ShortcutOverride unaccepted, so application shortcuts
// still fire. While recording it accepts the override, so the keys reach the recorder instead.
TEST_F(Control, ShortcutOverrideIsTakenWhileRecording)
{
    QKeyEvent idle(QEvent::ShortcutOverride, Qt::Key_N, Qt::ControlModifier);
    idle.ignore();
    QApplication::sendEvent(&control, &idle);
    EXPECT_FALSE(idle.isAccepted());
    QTest::keyClick(&control, Qt::Key_Space);
    QKeyEvent recording(QEvent::ShortcutOverride, Qt::Key_N, Qt::ControlModifier);
    recording.ignore();
    QApplication::sendEvent(&control, &recording);
    EXPECT_TRUE(recording.isAccepted());
}

// With global capture on, starting to record grabs the keyboard for the control. A second space is
// not a combination and must not grab again. Escape ends recording and releases the single grab,
// leaving no grabber.
TEST_F(Control, SecondSpaceWhileRecordingTakesNoSecondKeyboardGrab)
{
    control.setCanCaptureGlobalHotKeys(true);
    QTest::keyClick(&control, Qt::Key_Space);
    ASSERT_TRUE(control.cell()->holdsKeyboardGrab());
    EXPECT_EQ(QWidget::keyboardGrabber(), &control);
    QTest::keyClick(&control, Qt::Key_Space); // space alone while recording: not a combination
    EXPECT_TRUE(control.cell()->isRecording());
    QTest::keyClick(&control, Qt::Key_Escape);
    EXPECT_FALSE(control.cell()->isRecording());
    EXPECT_FALSE(control.cell()->holdsKeyboardGrab());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

// The presenter records who holds the keyboard while the alert is up. It starts as the control, so
// the nullptr check fails if the presenter never ran. The grab is released for the alert and taken
// back while recording goes on, until Escape.
TEST_F(Control, RefusalAlertGetsTheKeyboardAndRecordingKeepsIt)
{
    control.setCanCaptureGlobalHotKeys(true);
    delegate.claim = true;
    QWidget* grabberDuringAlert = &control;
    KRRecorderCell::setAlertPresenter([&](const Error&) { grabberDuringAlert = QWidget::keyboardGrabber(); });
    QTest::keyClick(&control, Qt::Key_Space);
    QTest::keyClick(&control, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(grabberDuringAlert, nullptr);
    EXPECT_TRUE(control.cell()->isRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), &control);
    QTest::keyClick(&control, Qt::Key_Escape);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

namespace {
// Dismisses the application's own modal alert as soon as it is up, the way a
// person pressing its button would; gives up after a bounded number of looks.
struct AlertDismisser : QObject
{
    // `shown` counts dismissed message boxes; `looks` counts polls that found none.
    int shown = 0;
    int looks = 0;
    QTimer timer;
    AlertDismisser()
    {
        timer.setInterval(10);
        // Runs every 10 ms, including inside the modal box's own event loop. It clicks the first
        // button of a visible box and stops after 500 empty polls.
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                ++shown;
                box->buttons().value(0)->click();
            } else if (++looks > 500) {
                timer.stop();
            }
        });
        timer.start();
    }
};
} // namespace

TEST_F(Control, RecordingGoesOnAfterTheRealRefusalAlertIsDismissed)
{
    // With no presenter installed the cell shows a real modal box, which the dismisser must close.
    // The loop runs once without and once with the keyboard grab.
    KRRecorderCell::setAlertPresenter({});
    for (const bool grab : {false, true}) {
        SCOPED_TRACE(grab ? "with the keyboard grab" : "without a grab");
        control.setCanCaptureGlobalHotKeys(grab);
        control.activateWindow();
        control.setFocus();
        delegate.claim = true;
        QTest::keyClick(&control, Qt::Key_Space);
        ASSERT_TRUE(control.cell()->isRecording());
        AlertDismisser dismisser;
        QTest::keyClick(&control, Qt::Key_K, Qt::ControlModifier);
        EXPECT_EQ(dismisser.shown, 1);
        EXPECT_TRUE(control.cell()->isRecording());
        delegate.claim = false;
        QTest::keyClick(&control, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(control.keyCombo(), (KeyCombo{0x180000, 40}));
        EXPECT_FALSE(control.cell()->isRecording());
        // Clearing the combination lets the next iteration record the same Ctrl+Alt+K again.
        control.setKeyCombo({0, -1});
    }
}

// Hiding the control ends recording and drops its keyboard grab.
TEST_F(Control, HidingWhileRecordingReleasesTheKeyboard)
{
    control.setCanCaptureGlobalHotKeys(true);
    QTest::keyClick(&control, Qt::Key_Space);
    control.hide();
    EXPECT_FALSE(control.cell()->isRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

// The remove button is found from the cell's geometry for the current frame. The first click
// clears to {0, -1} and reports it once. The same spot on an empty control then starts recording
// instead.
TEST_F(Control, RemoveButtonClearsAndASecondClickStartsRecording)
{
    control.setKeyCombo({KF::Command, 40});
    delegate.changes.clear();
    const QRectF remove = control.cell()->_removeButtonRectForFrame(QRectF(control.rect()));
    ASSERT_FALSE(remove.isNull());
    QTest::mouseClick(&control, Qt::LeftButton, {}, remove.center().toPoint());
    ASSERT_EQ(delegate.changes.size(), 1u);
    EXPECT_EQ(delegate.changes[0], (KeyCombo{0, -1}));
    EXPECT_FALSE(control.cell()->isRecording());
    QTest::mouseClick(&control, Qt::LeftButton, {}, remove.center().toPoint());
    EXPECT_TRUE(control.cell()->isRecording());
}

// Both the empty combination and a key-only one (code 40, no flags) give a null object value.
// Command+40 gives a map with the code, the flags and the character "K".
TEST_F(Control, ObjectValueIsNullForEmptyAndKeyOnlyCombinations)
{
    EXPECT_TRUE(control.objectValue().isNull());
    control.setAllowsKeyOnly(true);
    control.setKeyCombo({0, 40});
    EXPECT_TRUE(control.objectValue().isNull());
    control.setKeyCombo({KF::Command, 40});
    const QVariantMap v = control.objectValue().toMap();
    EXPECT_EQ(v.value("keyCode").toLongLong(), 40);
    EXPECT_EQ(v.value("modifierFlags").toULongLong(), KF::Command);
    EXPECT_EQ(v.value("characters").toString(), QStringLiteral("K"));
}

// Each unusable value clears the control to {0, -1} and reports exactly one change: null, a
// string, a map missing the flags, or a string code. A map with numeric code and flags is applied
// as given.
TEST_F(Control, SetObjectValueAcceptsOnlyNumericEntries)
{
    const QVariant rows[] = {QVariant(), QVariant(QStringLiteral("K")),
                             QVariant(QVariantMap{{"keyCode", 40}}),
                             QVariant(QVariantMap{{"keyCode", "40"}, {"modifierFlags", 0x100000}})};
    for (const QVariant& v : rows) {
        control.setKeyCombo({KF::Command, 40});
        delegate.changes.clear();
        control.setObjectValue(v);
        EXPECT_EQ(control.keyCombo(), (KeyCombo{0, -1}));
        EXPECT_EQ(delegate.changes.size(), 1u);
    }
    control.setObjectValue(QVariantMap{{"keyCode", 8}, {"modifierFlags", qulonglong(0x100000)}});
    EXPECT_EQ(control.keyCombo(), (KeyCombo{0x100000, 8}));
}

namespace {
// Bound object whose `shortcut` property receives the control's value through the binding.
class Model : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant shortcut MEMBER shortcut)
public:
    QVariant shortcut;
};
// Forward-only transformer: it keeps the default reverse behaviour, which does not allow
// reversing.
struct OneWay : ValueTransformer
{
    QVariant transformedValue(const QVariant& v) const override { return v; }
};
// Reversible transformer that wraps the written value in a one-element list, so a list in the
// model shows it was applied.
struct Wrapping : ValueTransformer
{
    QVariant transformedValue(const QVariant& v) const override { return v; }
    QVariant reverseTransformedValue(const QVariant& v) const override { return QVariantList{v}; }
    bool allowsReverseTransformation() const override { return true; }
};
} // namespace

// Each `bind` replaces the previous value binding, and a combination change then writes the model.
// A plain binding stores the map, and the named "Wrap" transformer stores a list. The forward-only
// transformer logs a warning but the map is still written (code 9). A null object or an empty key
// path only logs an error, leaving the model at 9.
TEST_F(Control, ValueBindingWritesTheModelAfterTheDelegate)
{
    QStringList logged;
    setLogSink([&](const QString& l) { logged << l; });
    Model model;
    control.bind(QStringLiteral("value"), {&model, "shortcut", nullptr, {}});
    control.setKeyCombo({KF::Command, 40});
    EXPECT_EQ(model.shortcut.toMap().value("keyCode").toLongLong(), 40);

    ValueTransformer::setValueTransformerForName(QStringLiteral("Wrap"), std::make_shared<Wrapping>());
    control.bind(QStringLiteral("value"), {&model, "shortcut", nullptr, QStringLiteral("Wrap")});
    control.setKeyCombo({KF::Command, 8});
    EXPECT_EQ(model.shortcut.toList().size(), 1);

    control.bind(QStringLiteral("value"), {&model, "shortcut", std::make_shared<OneWay>(), {}});
    control.setKeyCombo({KF::Command, 9});
    EXPECT_EQ(model.shortcut.toMap().value("keyCode").toLongLong(), 9);

    control.bind(QStringLiteral("value"), {nullptr, "shortcut", nullptr, {}});
    control.setKeyCombo({KF::Command, 1});
    control.bind(QStringLiteral("value"), {&model, QByteArray(), nullptr, {}});
    control.setKeyCombo({KF::Command, 2});
    setLogSink({});
    // Every logged message ends with this location suffix.
    const QString where = QStringLiteral(" in -[KRRecorderControl keyRecorderCell:keyComboDidChange:]");
    EXPECT_EQ(
        logged,
        (QStringList{"WARNING: value has value transformer, but it doesn't allow reverse transformations" +
                         where,
                     "ERROR: NSObservedObjectKey was nil for value binding" + where,
                     "ERROR: NSObservedKeyPathKey was nil for value binding" + where}));
    EXPECT_EQ(model.shortcut.toMap().value("keyCode").toLongLong(), 9);
}

#include "RecorderCellTest.moc"
