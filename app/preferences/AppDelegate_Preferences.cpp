// The preferences window (its menu command is declared with the others), and
// the Sync pane brought up when the service refuses the account.
#include "app/QuillaryAppDelegate.h"
#include "app/commands/AppMenus.h"
#include "app/commands/CommandRegistry.h"
#include "app/preferences/QVRGeneralPreferencesViewController.h"
#include "app/preferences/QVRPreferencesWindowController.h"
#include "app/preferences/QVRSyncPreferencesViewController.h"
#include "app/window/NoteWindow.h"

#include "store/QVRLocalizedString.h"

void QuillaryAppDelegate::buildPreferencesCommands()
{
    // The observer lives as long as the delegate keeps the returned token in this member. Each
    // refused-settings notice opens the preferences on the pane whose identifier is "Sync".
    m_syncSettingsErrorObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QVRSyncSettingsErrorNotification, nullptr, this,
        [this](const platform::Notification&) { showPreferencesWithIdentifier(QStringLiteral("Sync")); });
}

void QuillaryAppDelegate::showPreferences()
{
    // An empty identifier selects nothing. The window opens on the pane it last showed, or on the
    // first pane the first time.
    showPreferencesWithIdentifier(QString());
}

void QuillaryAppDelegate::showPreferencesWithIdentifier(const QString& identifier)
{
    // The window and its panes are built on the first request only. Later calls reuse them, so the
    // set of panes is fixed at that moment.
    if (!m_preferencesWindowController) {
        std::vector<QVRPreferencesViewController*> panes{
            new QVRGeneralPreferencesViewController(*m_defaults, *m_globalShortcut, *m_windowModes)};
        // Without a sync manager there is no Sync pane. A "Sync" identifier then matches nothing,
        // and the window opens on its current pane.
        if (m_syncManager)
            panes.push_back(new QVRSyncPreferencesViewController(m_syncManager));
        m_preferencesWindowController = new QVRPreferencesWindowController(panes, this);
        m_appMenus->commands()->shareWith(m_preferencesWindowController->window());
    }
    // selectControllerWithIdentifier returns false for an unknown identifier, and that result is
    // ignored here.
    if (!identifier.isEmpty())
        m_preferencesWindowController->selectControllerWithIdentifier(identifier);
    m_preferencesWindowController->showWindow();
}

QVRPreferencesWindowController* QuillaryAppDelegate::preferencesWindowController() const
{
    return m_preferencesWindowController;
}
