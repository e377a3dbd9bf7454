#pragma once

#include "app/session/NoteSession.h"

#include <functional>
#include <optional>

class QWidget;

// The alerts of the open note's session (NoteSession::Prompts) as the
// application shows them: a failed save and the notes kept at the last end
// are told without waiting; the quit question waits for its answer. Every
// alert of the session is shown from here, so a shared alert wrapper can
// take their place in one file.
namespace NoteSessionAlerts {

// `window` gives the window the alerts belong to (may be null).
NoteSession::Prompts prompts(std::function<QWidget*()> window);

// A question of the sync service (`title`, `message`, and the two buttons'
// texts), answered true for `accept`, and not at all when the program ends
// while it is asked. Any web page can raise one (the reset question through a
// link), so a key pressed without reading answers Cancel.
using SyncQuestion = std::function<std::optional<bool>(const QString& title, const QString& message,
                                                       const QString& accept, const QString& cancel)>;
SyncQuestion syncQuestion(std::function<QWidget*()> window);

} // namespace NoteSessionAlerts
