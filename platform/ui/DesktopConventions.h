#pragma once

#include <QRect>
#include <QWidget>

class QMenu;
class QMenuBar;
class QScreen;

// What a Linux desktop expects of every window of a program, given here
// because no toolkit layer below gives it to ours.
namespace platform::ui {

// A window of the dialog kind (the preferences, the about window): Escape
// and the close shortcut (Ctrl+W) close it when no control inside takes the
// key (the recorder cancels its recording with Escape), and the window
// manager offers no maximising. Its size is fixed at the one it has now;
// setDialogGeometry() changes it.
void makeDialogWindow(QWidget* window);
// Window managers offer to maximise any window whose size may change, so a
// dialog's size is fixed and only changed from here.
void setDialogGeometry(QWidget* window, const QRect& geometry);

// The frame moved and shrunk so that all of it lies in `available` (a
// screen's free area): a frame saved on another monitor or at another scale
// factor comes back where it can be seen and reached.
QRect frameOnScreen(const QRect& frame, const QRect& available);
// Once the window manager has framed `window` (its title bar and borders
// are known only then), moves and shrinks the frame onto the screen if the
// frame sticks out of it. Acts once.
void fitFrameOnceDecorated(QWidget* window);
// The screen holding the frame's centre, else the one showing most of it;
// none when no screen shows any of it.
QScreen* screenShowing(const QRect& frame);

// `window` placed centred over `over`, then moved wholly onto the screen
// `over` is on.
void centreOver(QWidget* window, const QWidget* over);

// Gives `menu`, a menu of `bar`, a title mnemonic no other title of the bar
// has (Alt and the letter open it), and its items mnemonics of their own each
// time it opens (items are retitled while closed); F10 opens the bar's first
// menu. Texts that hold an ampersand of their own are left as they are.
void giveMnemonics(QMenuBar* bar, QMenu* menu);
// `text` with an ampersand before its first letter not in `used` (word
// starts first), which is then added to `used`.
QString withMnemonic(const QString& text, QString& used);

// A top-level window that screen readers list as a frame (not a filler).
// Known by its class, not by being a window when first asked: an accessible
// interface lasts as long as its widget, and a widget made without a parent
// (the label of an alert's text) is a window only until it is placed: given
// the frame role then, it stayed a frame inside the alert, and a screen
// reader no longer found the alert's text.
class FrameWindow : public QWidget
{
    Q_OBJECT

public:
    explicit FrameWindow(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) {}
};

// Screen readers see frame windows as frames, combo boxes
// named by their labels (not their current value) and the controls marked
// with setAccessibleTabs() as a list of page tabs. Installed once; later
// calls do nothing.
void installAccessibleRoles();

// The checkable buttons inside `tabs` read as page tabs, and `tabs` as their
// list, as for a tab bar.
void setAccessibleTabs(QWidget* tabs);

} // namespace platform::ui
