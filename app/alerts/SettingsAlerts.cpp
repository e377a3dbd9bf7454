/*
 * Tells the user once when the settings file is refused. A Notice, owned by `owner`, listens for
 * UserDefaults::DidRefuseFileNotification from `defaults` and also checks once after start. Both
 * paths defer tell() to the event loop. tell() reads refusal() and opens an alert only the first
 * time it is non-empty.
 */
#include "app/alerts/SettingsAlerts.h"

#include "app/alerts/Alert.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "store/QVRLocalizedString.h"

#include <QObject>
#include <QTimer>

namespace SettingsAlerts {
namespace {

class Notice : public QObject
{
public:
    Notice(platform::UserDefaults& defaults, std::function<QWidget*()> window, QObject* owner)
        : QObject(owner), m_defaults(defaults), m_window(std::move(window))
    {
        // Told from the event loop: the notice comes while the settings are
        // being read, possibly in the middle of a change.
        m_observer = platform::NotificationCenter::defaultCenter().addObserver(
            platform::UserDefaults::DidRefuseFileNotification, &defaults, this,
            [this](const platform::Notification&) { QTimer::singleShot(0, this, &Notice::tell); });
        // And once the window that opens with it shows.
        QTimer::singleShot(0, this, &Notice::tell);
    }

private:
    void tell()
    {
        const QString why = m_defaults.refusal();
        // The start check and the notification can each queue tell(), so m_told keeps it to one
        // alert. An empty refusal leaves m_told false, so a later notification still tells.
        if (m_told || why.isEmpty())
            return;
        m_told = true;
        platform::Error error;
        error.localizedDescription =
            QVRLocalizedString(QStringLiteral("Quillary can\u2019t save its settings."));
        // The failure reason and the path go in userInfo, for Alert::fromError to show below the
        // description.
        error.userInfo.insert(
            QStringLiteral("NSLocalizedFailureReason"),
            QVRLocalizedString(QStringLiteral("The settings file can\u2019t be read: %1.")).arg(why));
        error.userInfo.insert(QStringLiteral("NSFilePath"), m_defaults.filePath());
        error.recoverySuggestion = QVRLocalizedString(
            QStringLiteral("Quillary leaves the file as it is and uses its standard settings. Settings you "
                           "change are not saved until the file is moved away or replaced."));
        Alert::fromError(error).open(m_window());
    }

    platform::UserDefaults& m_defaults;
    std::function<QWidget*()> m_window;
    platform::ObserverToken m_observer;
    bool m_told = false;
};

} // namespace

void watch(platform::UserDefaults& defaults, std::function<QWidget*()> window, QObject* owner)
{
    // No pointer is kept: `owner`, as QObject parent, deletes the Notice, and the watch ends with
    // it. `defaults` is held by reference and must outlive `owner`.
    new Notice(defaults, std::move(window), owner);
}

} // namespace SettingsAlerts
