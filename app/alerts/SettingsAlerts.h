#pragma once

#include <functional>

class QObject;
class QWidget;

namespace platform {
class UserDefaults;
}

// While the settings file cannot be read (a file far too large, a FIFO, a
// folder), it is left as it is and no setting changed is saved. The user is
// told so once a run, with the file's path: at start when it is so already,
// else when it is first found so.
namespace SettingsAlerts {

// Watches `defaults` for as long as `owner` lives; `window` gives the window
// the alert belongs to (may be null).
void watch(platform::UserDefaults& defaults, std::function<QWidget*()> window, QObject* owner);

} // namespace SettingsAlerts
