// Real grabs under an X server, driven by synthetic key events (XTEST via
// xdotool). Skipped when there is no display.
#include "hotkey/KRKeyCodeTransformer.h"
#include "hotkey/KRRecorderControl.h"
#include "hotkey/KRValidator.h"
#include "hotkey/ZQHotKeyCenter.h"
#include "platform/core/Log.h"
#include "platform/x11/KeyMap.h"
#include "platform/x11/KeyboardLayout.h"
#include "platform/x11/SystemShortcutOracle.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11HotKeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <xcb/xcb.h>

namespace KF = platform::KeyFlags;

namespace {

void xdotool(const QStringList& args)
{
    // The helper runs xdotool to completion. A failing ASSERT here returns only from this helper,
    // so the test goes on and reports the failed command line.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(u' ').toStdString();
}

// Waits for something the X server or a timer brings, in a bounded number of
// short event-processing steps.
template <typename F> bool waitFor(F condition)
{
    // Up to 300 waits of 10 ms each, about three seconds in all. The condition is checked once
    // more after the loop, so a condition that became true during the last wait still counts.
    for (int i = 0; i < 300 && !condition(); ++i)
        QTest::qWait(10);
    return condition();
}

// A round trip through the X server: a message sent to ourselves comes back
// after every event the server made before it, so once it is handled, so are
// they. Proves that a key pressed earlier did nothing, without sleeping.
class ServerRoundTrip : public QAbstractNativeEventFilter
{
public:
    // The window is a 1×1 input-only child of the root that is never mapped. It exists only to
    // address the client message. The filter is installed here so that it is in place before the
    // first run().
    ServerRoundTrip() : m_connection(platform::x11::connection())
    {
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window,
                          platform::x11::rootWindow(m_connection), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~ServerRoundTrip() override
    {
        // The filter is removed before the window is destroyed, and the flush makes sure the
        // destroy request reaches the server before the connection is used again.
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    // With an empty event mask, X delivers a sent event to the client that created the destination
    // window. Each call therefore echoes one message back to this client, behind everything the
    // server queued earlier. Returns false if the echo is not seen within 1000 event-loop waits.
    bool run()
    {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = m_window;
        ev.type = XCB_ATOM_INTEGER;
        // Each call sends a new number, so an echo left over from an earlier run() cannot satisfy
        // this one.
        ev.data.data32[0] = ++m_sent;
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(m_connection);
        // WaitForMoreEvents blocks until something arrives instead of spinning through empty
        // iterations.
        for (int i = 0; i < 1000 && m_seen != m_sent; ++i)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return m_seen == m_sent;
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        // Only raw xcb events are inspected. Anything else is passed on untouched.
        if (type != "xcb_generic_event_t")
            return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks events produced by SendEvent, so it is masked off before comparing the
        // event kind.
        if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
        // Client messages for other windows go on to Qt as usual.
        if (cm->window != m_window)
            return false;
        m_seen = cm->data.data32[0];
        // Returning true keeps Qt from handling our own echo.
        return true;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
    uint32_t m_sent = 0;
    uint32_t m_seen = 0;
};

// Every test drives real keys through the server, so the whole suite is skipped when there is no X
// connection or no xdotool.
struct X11 : ::testing::Test
{
    void SetUp() override
    {
        if (!platform::x11::connection())
            GTEST_SKIP() << "no X display";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "no xdotool";
    }
};

} // namespace

TEST_F(X11, RegisteredCombinationFiresOnceOnReleaseUntilUnregistered)
{
    ZQHotKeyCenter center(std::make_unique<platform::X11HotKeyGrabber>());
    int runs = 0;
    auto hk =
        center.registerHotKeyWithKeyCode(40, KF::Command | KF::Option, [&](const platform::HotKeyEvent& e) {
            ++runs;
            EXPECT_EQ(e.keyCode, 40);
            EXPECT_EQ(e.type, 11);
        });
    ASSERT_TRUE(hk);

    // Built before the first key press so that its filter already sees every echo.
    ServerRoundTrip roundTrip;
    xdotool({"keydown", "ctrl+alt+k"});
    // Once the echo is back, the press has been delivered. A count still at 0 shows the hot key
    // waits for the release.
    ASSERT_TRUE(roundTrip.run());
    EXPECT_EQ(runs, 0) << "ran on press";
    xdotool({"keyup", "ctrl+alt+k"});
    EXPECT_TRUE(waitFor([&] { return runs == 1; }));
    // The second round trip proves that the single release did not run the callback twice.
    ASSERT_TRUE(roundTrip.run());
    EXPECT_EQ(runs, 1);

    // Num Lock on: still the same hot key.
    xdotool({"key", "Num_Lock"});
    // An X key grab matches only its exact modifier state. This passes only if the Num Lock state
    // is covered by the registration as well.
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(waitFor([&] { return runs == 2; }));
    // Num Lock is toggled back so later tests start with it off.
    xdotool({"key", "Num_Lock"});

    // Also while one of our own windows has the focus.
    QWidget window;
    window.resize(100, 50);
    window.show();
    window.activateWindow();
    // The window must be active before the key is sent, so that the press happens while focus is
    // on our own window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(waitFor([&] { return runs == 3; }));

    center.unregisterHotKey(*hk);
    xdotool({"key", "ctrl+alt+k"});
    // After unregistering, the round trip shows the press was handled and nothing ran. The count
    // stays at 3.
    ASSERT_TRUE(roundTrip.run());
    EXPECT_EQ(runs, 3);
}

TEST_F(X11, CombinationHeldByAnotherClientIsRefusedAndLogged)
{
    // Another client takes Ctrl+Alt+J first.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    auto* layout = platform::KeyboardLayout::current();
    // The other client grabs the same key code and X modifier bits, worked out through the
    // grabber's own helpers. The registration below is expected to collide with this grab.
    const auto keycode = platform::KeyMap::keycodeForCode(*layout, 38);
    ASSERT_TRUE(keycode);
    const auto masks = platform::X11HotKeyGrabber::readModifierMasks(other);
    const uint16_t mods = platform::X11HotKeyGrabber::xModifiers(0x900, masks);
    // The checked request plus request_check waits for the server's answer, so the grab is in
    // place before the center tries. A null result means no error.
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, platform::x11::rootWindow(other), mods,
                                                            uint8_t(*keycode), XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC)),
              nullptr);

    QStringList logged;
    // The sink captures `logged` by reference. It is reset before the assertions so that a failing
    // ASSERT cannot leave it pointing at this local.
    platform::setLogSink([&](const QString& l) { logged << l; });
    ZQHotKeyCenter center(std::make_unique<platform::X11HotKeyGrabber>());
    EXPECT_FALSE(
        center.registerHotKeyWithKeyCode(38, KF::Command | KF::Option, [](const platform::HotKeyEvent&) {}));
    // A refused registration must not use up a hot key ID.
    EXPECT_EQ(center.nextHotKeyID(), 1u);
    platform::setLogSink({});
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("another application holds it")));

    platform::X11ShortcutProbe probe;
    // The probe reports the held combination as Taken, and the same key with 0x100 alone as Free.
    EXPECT_EQ(probe.availability(38, 0x900), platform::ShortcutAvailability::Taken);
    EXPECT_EQ(probe.availability(38, 0x100), platform::ShortcutAvailability::Free);

    KRValidator validator;
    platform::Error error;
    // isKeyCode answers true for a combination held elsewhere and fills the error with a
    // suggestion about system-wide shortcuts.
    EXPECT_TRUE(validator.isKeyCode(38, 0x900, &error));
    EXPECT_TRUE(error.recoverySuggestion.contains(QStringLiteral("system-wide keyboard shortcut")));
    // Disconnecting ends every grab the other client holds.
    xcb_disconnect(other);
}

TEST_F(X11, OwnGlobalShortcutIsNotReportedAsTheDesktops)
{
    // Registered through the shared center, so the validator has a registry of ours to consult.
    auto hk = ZQHotKeyCenter::sharedHotKeyCenter().registerHotKeyWithKeyCode(
        37, KF::Command | KF::Option, [](const platform::HotKeyEvent&) {});
    ASSERT_TRUE(hk);
    KRValidator validator;
    // A combination we hold ourselves is not refused. A null error pointer is accepted.
    EXPECT_FALSE(validator.isKeyCode(37, 0x900, nullptr));
    // and the probe's own grab attempt must not have removed ours
    EXPECT_EQ(platform::X11ShortcutProbe().availability(37, 0x900), platform::ShortcutAvailability::Taken);
    ZQHotKeyCenter::sharedHotKeyCenter().unregisterHotKey(*hk);
}

// Fifty rounds repeat the probe-then-grab sequence, because an ordering race between the probe's
// connection and the registry's would only show up some of the time.
TEST_F(X11, CombinationTheProbeFoundFreeIsGrabbedAtOnce)
{
    // The probe asks on a connection of its own; the registry's grab right
    // after it must not meet the probe's grab still in place.
    ZQHotKeyCenter center(std::make_unique<platform::X11HotKeyGrabber>());
    platform::X11ShortcutProbe probe;
    for (int round = 0; round < 50; ++round) {
        // The round number is included so that a failure shows how many rounds passed first.
        ASSERT_EQ(probe.availability(37, 0x300), platform::ShortcutAvailability::Free) << round;
        auto hk = center.registerHotKeyWithKeyCode(37, KF::Command | KF::Shift,
                                                   [](const platform::HotKeyEvent&) {});
        ASSERT_TRUE(hk) << "refused in round " << round;
        center.unregisterHotKey(*hk);
    }
}

TEST_F(X11, RecordingThroughTheControlStoresTheCombinationAndShowsIt)
{
    // The application's own global shortcut, pressed again while recording.
    ZQHotKeyCenter& center = ZQHotKeyCenter::sharedHotKeyCenter();
    int globalRuns = 0;
    auto global = center.registerHotKeyWithKeyCode(40, KF::Command | KF::Option,
                                                   [&](const platform::HotKeyEvent&) { ++globalRuns; });
    ASSERT_TRUE(global);
    QStringList refusals;
    // Any refusal the recorder would show is collected instead of displayed. The presenter is
    // cleared again before the lambda's capture goes out of scope.
    KRRecorderCell::setAlertPresenter([&](const platform::Error& e) { refusals << e.recoverySuggestion; });
    KRRecorderControl control;
    // With this set, the recorder takes an X keyboard grab while recording, as holdsKeyboardGrab
    // in the later tests shows.
    control.setCanCaptureGlobalHotKeys(true);
    control.setFrame(QRect(100, 100, 200, 22));
    control.show();
    control.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&control));
    // Focus is needed so that the space press reaches the control and starts recording.
    control.setFocus();

    xdotool({"key", "space"});
    ASSERT_TRUE(waitFor([&] { return control.cell()->isRecording(); }));
    xdotool({"key", "ctrl+alt+k"});
    // The combination is compared in its raw flags-and-code form.
    EXPECT_TRUE(waitFor([&] { return control.keyCombo() == KeyCombo{0x180000, 40}; }));
    EXPECT_EQ(control.keyComboString(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_FALSE(control.cell()->isRecording());
    // The press went to the recorder's grab, so the release cannot fire the
    // hot key either; once the server's events are handled, nothing ran.
    ASSERT_TRUE(ServerRoundTrip().run());
    EXPECT_EQ(globalRuns, 0) << "the global shortcut acted while recording";
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join(u' ').toStdString();
    KRRecorderCell::setAlertPresenter({});
    center.unregisterHotKey(*global);
}

namespace {
// Moves the global shortcut to each newly recorded combination, as the
// preferences do: the old one is given up, the new one registered.
struct GlobalShortcutKeeper : KRRecorderDelegate
{
    // Always the shared center, the same registry the recorder consults.
    ZQHotKeyCenter& center = ZQHotKeyCenter::sharedHotKeyCenter();
    KeyCombo current;
    // Counts of callback runs per key code. operator[] creates zero entries, so reading an unseen
    // code gives 0.
    std::map<int64_t, int> runs; // by key code
    // True only while `current` is actually registered, so that unregistering is attempted only
    // then.
    bool registered = false;

    void use(KeyCombo combo)
    {
        // The old combination is released before the new one is registered, so recording the same
        // combination again does not collide with itself.
        if (registered)
            center.unregisterHotKeyWithKeyCode(uint16_t(current.code), current.flags);
        current = combo;
        // The code is captured by value, so each callback counts under the code it was registered
        // with, even after `current` changes.
        const int64_t code = combo.code;
        // A refused registration leaves `registered` false, and then neither the next use() nor
        // the destructor unregisters anything.
        registered = bool(center.registerHotKeyWithKeyCode(
            uint16_t(code), combo.flags, [this, code](const platform::HotKeyEvent&) { ++runs[code]; }));
    }
    void keyRecorderKeyComboDidChange(KRRecorderControl*, KeyCombo combo) override { use(combo); }
    ~GlobalShortcutKeeper() override
    {
        if (registered)
            center.unregisterHotKeyWithKeyCode(uint16_t(current.code), current.flags);
    }
};
} // namespace

TEST_F(X11, RecordingTheCurrentGlobalShortcutRecordsItInsteadOfFiringIt)
{
    GlobalShortcutKeeper keeper;
    keeper.use(KeyCombo{KF::Command | KF::Option, 40}); // Ctrl+Alt+K
    ASSERT_TRUE(keeper.registered);
    QStringList refusals;
    KRRecorderCell::setAlertPresenter([&](const platform::Error& e) { refusals << e.recoverySuggestion; });
    // As the preferences have it: no keyboard grab of its own.
    KRRecorderControl control;
    // The combination is set before the delegate, so the keeper cannot be called for this starting
    // value.
    control.setKeyCombo(keeper.current);
    control.setDelegate(&keeper);
    control.setFrame(QRect(100, 100, 200, 22));
    control.show();
    control.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&control));
    control.setFocus();
    ServerRoundTrip roundTrip;

    // Typed again while recording, the current shortcut is recorded, not run.
    xdotool({"key", "space"});
    ASSERT_TRUE(waitFor([&] { return control.cell()->isRecording(); }));
    // Recording here runs without an X keyboard grab, so the registry itself must keep the current
    // shortcut from acting.
    EXPECT_FALSE(control.cell()->holdsKeyboardGrab());
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(waitFor([&] { return !control.cell()->isRecording(); }));
    // Recording has ended after the press. The round trip makes sure the release was handled too
    // before the count is checked.
    ASSERT_TRUE(roundTrip.run());
    EXPECT_EQ(control.keyCombo(), (KeyCombo{KF::Command | KF::Option, 40}));
    EXPECT_EQ(keeper.runs[40], 0) << "the global shortcut acted while recording";

    // A new one recorded the same way takes over once recording ends.
    xdotool({"key", "space"});
    ASSERT_TRUE(waitFor([&] { return control.cell()->isRecording(); }));
    xdotool({"key", "ctrl+shift+l"});
    EXPECT_TRUE(waitFor([&] { return control.keyCombo() == KeyCombo{KF::Command | KF::Shift, 37}; }));
    // The release of the new combination must not have run it either.
    ASSERT_TRUE(roundTrip.run());
    EXPECT_EQ(keeper.runs[37], 0);
    // The center's grabs must be back in force once recording has ended.
    EXPECT_FALSE(ZQHotKeyCenter::sharedHotKeyCenter().grabsPaused());

    xdotool({"key", "ctrl+shift+l"});
    // The new combination now fires through the keeper's fresh registration.
    EXPECT_TRUE(waitFor([&] { return keeper.runs[37] == 1; })) << "not grabbed again after recording";
    xdotool({"key", "ctrl+alt+k"});
    ASSERT_TRUE(roundTrip.run());
    // The old combination was unregistered by use(), so pressing it runs nothing.
    EXPECT_EQ(keeper.runs[40], 0);
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join(u' ').toStdString();
    KRRecorderCell::setAlertPresenter({});
    // Detached so that nothing the control does while being destroyed reaches the keeper.
    control.setDelegate(nullptr);
}

namespace {
// The outcome of another client asking for the whole keyboard.
uint8_t grabKeyboardFromAnotherClient(xcb_connection_t* other)
{
    // Owner events are off and both modes are asynchronous. The reply carries the server's grab
    // status.
    auto* reply =
        xcb_grab_keyboard_reply(other,
                                xcb_grab_keyboard(other, 0, platform::x11::rootWindow(other),
                                                  XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr);
    // A missing reply gives 0xff, which equals none of the statuses the tests compare against.
    // Replies are malloc'd by xcb, and freeing a null reply does nothing.
    const uint8_t status = reply ? reply->status : 0xff;
    std::free(reply);
    return status;
}

// Gives the keyboard back and waits until the server has done so: requests
// from different clients are not ordered otherwise.
void releaseKeyboardFromAnotherClient(xcb_connection_t* other)
{
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    // The input-focus request is a round trip on the same connection. Once its reply is back, the
    // server has processed the ungrab.
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    xcb_disconnect(other);
}
} // namespace

TEST_F(X11, RecorderRefusesToRecordWhenAnotherClientHoldsTheKeyboard)
{
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    ASSERT_EQ(grabKeyboardFromAnotherClient(other), XCB_GRAB_STATUS_SUCCESS);

    KRRecorderControl control;
    control.setCanCaptureGlobalHotKeys(true);
    control.setFrame(QRect(100, 100, 200, 22));
    control.show();
    // Exposed rather than active is awaited here, since the other client holds the keyboard.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    control.setFocus();
    int beeps = 0;
    // Each refusal is expected to beep exactly once.
    QObject::connect(control.cell(), &KRRecorderCell::beeped, [&] { ++beeps; });
    QStringList logged;
    platform::setLogSink([&](const QString& l) { logged << l; });
    QTest::keyClick(&control, Qt::Key_Space); // straight to the widget: the other client has the keyboard
    platform::setLogSink({});
    // Recording without the grab would let our own global shortcut act
    // instead of being recorded: it is refused, and says why.
    EXPECT_FALSE(control.cell()->holdsKeyboardGrab());
    EXPECT_FALSE(control.cell()->isRecording());
    // No Qt-level keyboard grab may be left behind after the refusal either.
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("another application holds the keyboard")));

    // Once the keyboard is free, recording takes it.
    releaseKeyboardFromAnotherClient(other);
    // The keyboard is free now, so the same key press starts recording and takes the grab.
    QTest::keyClick(&control, Qt::Key_Space);
    EXPECT_TRUE(control.cell()->isRecording());
    EXPECT_TRUE(control.cell()->holdsKeyboardGrab());
    QTest::keyClick(&control, Qt::Key_Escape);
    // Escape ends recording and gives the grab back.
    EXPECT_FALSE(control.cell()->holdsKeyboardGrab());
}

TEST_F(X11, ClickingAnotherFieldWhileRecordingFreesTheKeyboard)
{
    QWidget window;
    // The window owns the layout, the recorder and the field, so they go with it.
    auto* layout = new QVBoxLayout(&window);
    auto* recorder = new KRRecorderControl;
    auto* field = new QLineEdit;
    layout->addWidget(recorder);
    layout->addWidget(field);
    recorder->setCanCaptureGlobalHotKeys(true);
    window.move(100, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    recorder->setFocus();

    xdotool({"key", "space"});
    ASSERT_TRUE(waitFor([&] { return recorder->cell()->isRecording(); }));
    ASSERT_TRUE(recorder->cell()->holdsKeyboardGrab());
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    // The other client's failed attempt proves the recorder holds a real X keyboard grab.
    EXPECT_EQ(grabKeyboardFromAnotherClient(other), XCB_GRAB_STATUS_ALREADY_GRABBED);

    const QPoint target = field->mapToGlobal(field->rect().center());
    // A real click through the server at the centre of the field moves the focus away from the
    // recorder.
    xdotool({"mousemove", QString::number(target.x()), QString::number(target.y()), "click", "1"});
    EXPECT_TRUE(waitFor([&] { return field->hasFocus(); }));
    EXPECT_FALSE(recorder->cell()->isRecording());
    EXPECT_FALSE(recorder->cell()->holdsKeyboardGrab());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    // The round trip ensures the ungrab has reached the server before the other client tries
    // again.
    ASSERT_TRUE(ServerRoundTrip().run());
    EXPECT_EQ(grabKeyboardFromAnotherClient(other), XCB_GRAB_STATUS_SUCCESS)
        << "the X keyboard is still held";
    releaseKeyboardFromAnotherClient(other);
}

TEST_F(X11, RegistryFirstMadeOnAWorkerThreadFiresOnTheMainThread)
{
    std::unique_ptr<ZQHotKeyCenter> center;
    std::thread worker(
        [&] { center = std::make_unique<ZQHotKeyCenter>(std::make_unique<platform::X11HotKeyGrabber>()); });
    worker.join();
    int runs = 0;
    bool onMainThread = false;
    auto hk =
        center->registerHotKeyWithKeyCode(40, KF::Command | KF::Shift, [&](const platform::HotKeyEvent&) {
            ++runs;
            // Records which thread ran the callback, to compare with the application's thread.
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    ASSERT_TRUE(hk);
    xdotool({"key", "ctrl+shift+k"});
    EXPECT_TRUE(waitFor([&] { return runs == 1; }));
    EXPECT_TRUE(onMainThread);
    // `runs` and `onMainThread` are declared after `center` and so would be destroyed first.
    // Resetting here removes the callback that refers to them before that happens.
    center.reset();
}

TEST_F(X11, KeyTextsFollowTheServersLayout)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
        GTEST_SKIP() << "no setxkbmap";
    platform::KeyboardLayout::current(); // created from the server, watching its changes
    // setxkbmap changes the server's layout. The watching layout must pick the change up without
    // being recreated.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {"us"}), 0);
    // Key code 6 shows Z under "us" and Y under "de".
    EXPECT_TRUE(waitFor([] { return KRKeyCodeString(6) == QStringLiteral("Z"); }));
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {"de"}), 0);
    EXPECT_TRUE(waitFor([] { return KRKeyCodeString(6) == QStringLiteral("Y"); }));
    KRKeyCodeTransformer t;
    // Under "de", the text Z leads back to key code 16.
    EXPECT_EQ(t.reverseTransformedValue(QStringLiteral("Z")), QVariant(16));
    // Restores "us" for later tests. The wait below confirms that the restore took effect.
    QProcess::execute(QStringLiteral("setxkbmap"), {"us"});
    EXPECT_TRUE(waitFor([] { return KRKeyCodeString(6) == QStringLiteral("Z"); }));
}
