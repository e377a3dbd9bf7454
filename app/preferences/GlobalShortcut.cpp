/*
 * Keeps a system-wide hot key in step with the combination stored in the settings, and the
 * autostart entry in step with the start-at-login setting. grabStoredCombo registers the stored
 * combination at launch. The recorder callback unregisters the old combination, stores the new one
 * and registers it. The destructor unregisters whatever the settings hold. Unregistering always
 * uses the stored value, so the settings are the only record of which combination is grabbed.
 * Every hot-key call is skipped when there is no hot-key centre.
 */
#include "app/preferences/GlobalShortcut.h"

#include "hotkey/KRKeyCodeTransformer.h"
#include "hotkey/KRRecorderCell.h"
#include "hotkey/ZQHotKeyCenter.h"
#include "launcher/LoginItems.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRUtilities.h"

#include <QPointer>

GlobalShortcut::GlobalShortcut(platform::UserDefaults& defaults, ZQHotKeyCenter* hotKeyCenter,
                               QString launcherExecutable, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_hotKeyCenter(hotKeyCenter),
      m_launcherExecutable(std::move(launcherExecutable))
{
}

GlobalShortcut::~GlobalShortcut()
{
    if (!m_hotKeyCenter)
        return;
    const KeyCombo combo = keyComboForKey(QVRDefaultsKeys::GlobalShortcut);
    if (comboNamesKey(combo))
        m_hotKeyCenter->unregisterHotKeyWithKeyCode(uint16_t(combo.code & 0xFFFF), combo.flags);
}

void GlobalShortcut::grabStoredCombo()
{
    setKeyCombo(keyComboForKey(QVRDefaultsKeys::GlobalShortcut));
}

KeyCombo GlobalShortcut::keyComboForKey(const QString& key) const
{
    // A missing entry reads as 0; one that is there must be a whole number in
    // range, else the combination names no key.
    const QVariantMap stored = m_defaults.dictionary(key);
    const QVariant code = stored.value(QStringLiteral("code"));
    const QVariant flags = stored.value(QStringLiteral("flags"));
    return KRKeyComboFromValues(code.isValid() ? code : QVariant(0), flags.isValid() ? flags : QVariant(0));
}

bool GlobalShortcut::comboNamesKey(const KeyCombo& combo)
{
    // A negative code never names a key. It is turned away before KRKeyComboNamesKey sees it.
    return combo.code >= 0 && KRKeyComboNamesKey(combo.flags, combo.code);
}

void GlobalShortcut::setKeyCombo(const KeyCombo& combo)
{
    if (!m_hotKeyCenter || !comboNamesKey(combo))
        return;
    // The hot-key callback may fire after this object is destroyed. The QPointer is null by then,
    // so the press is dropped instead of emitting on a dead object.
    QPointer<GlobalShortcut> self = this;
    auto hotKey = m_hotKeyCenter->registerHotKeyWithKeyCode(uint16_t(combo.code & 0xFFFF), combo.flags,
                                                            [self](const platform::HotKeyEvent&) {
                                                                if (self)
                                                                    emit self->pressed();
                                                            });
    // The returned hot key is not kept. A failed registration is only logged and never retried, so
    // the shortcut stays inactive until the combination is set again.
    if (!hotKey)
        platform::log(QStringLiteral("Failed to register hot key"));
}

void GlobalShortcut::keyRecorderKeyComboDidChange(KRRecorderControl* recorder, KeyCombo combo)
{
    (void)recorder;
    const KeyCombo old = keyComboForKey(QVRDefaultsKeys::GlobalShortcut);
    // Recording the same combination again changes nothing, so nothing is unregistered or stored.
    if (old == combo)
        return;
    // The old combination is unregistered before the new one is stored. Once the stored value
    // changes, nothing records the old combination any more.
    if (m_hotKeyCenter && comboNamesKey(old))
        m_hotKeyCenter->unregisterHotKeyWithKeyCode(uint16_t(old.code & 0xFFFF), old.flags);
    // The flags are stored as an unsigned 64-bit value. The code is stored signed, so a negative
    // code (no key) is read back as negative and still names no key.
    QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::GlobalShortcut,
                         QVariantMap{{QStringLiteral("flags"), QVariant::fromValue<qulonglong>(combo.flags)},
                                     {QStringLiteral("code"), QVariant::fromValue<qlonglong>(combo.code)}});
    // A cleared or unusable combination is still stored, but it is not registered, so no shortcut
    // is active.
    if (comboNamesKey(combo))
        setKeyCombo(combo);
}

bool GlobalShortcut::startAtLogin() const
{
    return QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::StartAtLogin);
}

void GlobalShortcut::setStartAtLogin(bool flag)
{
    QString error;
    const bool done = LoginItems::setLoginItemEnabled(m_launcherExecutable, flag, &error);
    if (done)
        platform::log(
            QStringLiteral("%1 login item").arg(flag ? QStringLiteral("Set") : QStringLiteral("Removed")));
    else
        platform::log(QStringLiteral("Failed to %1 login item")
                          .arg(flag ? QStringLiteral("set") : QStringLiteral("remove")));
    // On failure the setting shows the state that really holds.
    QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::StartAtLogin, done ? flag : !flag, true);
}
