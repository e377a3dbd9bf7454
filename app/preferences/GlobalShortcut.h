#pragma once

#include "hotkey/KRRecorderControl.h"

#include <QObject>
#include <QString>

class ZQHotKeyCenter;

namespace platform {
class UserDefaults;
}

// The recorded global shortcut and starting at login: the glue between the
// settings, the hot-key registry and the autostart entry. Main thread only.
class GlobalShortcut : public QObject, public KRRecorderDelegate
{
    Q_OBJECT

public:
    // Without a hot-key centre no combination is grabbed; `launcherExecutable`
    // is what the autostart entry runs.
    GlobalShortcut(platform::UserDefaults& defaults, ZQHotKeyCenter* hotKeyCenter, QString launcherExecutable,
                   QObject* parent = nullptr);
    // Lets go of the stored combination.
    ~GlobalShortcut() override;

    KeyCombo keyComboForKey(const QString& key) const;
    // Whether a combination names a key that may be grabbed system-wide.
    static bool comboNamesKey(const KeyCombo& combo);
    void setKeyCombo(const KeyCombo& combo);
    // Grabs the combination the settings hold (at launch).
    void grabStoredCombo();
    // The application claims no combination for itself: the recorder's
    // default answer (not taken) stands.
    void keyRecorderKeyComboDidChange(KRRecorderControl* recorder, KeyCombo combo) override;

    bool startAtLogin() const;
    void setStartAtLogin(bool flag);

signals:
    // The grabbed combination was pressed.
    void pressed();

private:
    platform::UserDefaults& m_defaults;
    ZQHotKeyCenter* m_hotKeyCenter;
    QString m_launcherExecutable;
};
