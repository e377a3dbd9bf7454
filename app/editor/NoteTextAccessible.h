#pragma once

#include <QAccessibleInterface>

// The note's text view as assistive technology sees it: the note's exact
// text, with offsets counted in that text rather than in the view's blocks.
namespace NoteTextAccessible {

// The accessibility factory for QVRLinkTextView (for
// QAccessible::installFactory); null for any other object.
QAccessibleInterface* forView(const QString& className, QObject* object);

} // namespace NoteTextAccessible
