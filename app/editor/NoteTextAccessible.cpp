/*
 * Gives assistive technology a QVRLinkTextView whose text and offsets are those of the note's
 * exact text, not the document's positions. Every offset coming in is turned into a document
 * position by positionOf(), and every position going out is turned into an offset by offsetOf().
 * Selection, caret, character boxes, hit testing and edits all go through these two conversions.
 * Edits select their range and then go through insertExactText(), so typed-in line endings become
 * blocks as they do when pasting. forView() is the factory that hands out this interface.
 */
#include "app/editor/NoteTextAccessible.h"

#include "app/editor/QVRLinkTextView.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace {

// The view as assistive technology sees it. Qt's own interface for plain-text
// views places every paragraph's characters as if it were the first one. The
// text it reads is the note's exact text, and its offsets count that text's
// characters: the blocks a long paragraph is held in are no new lines, and a
// line ending is as long as it is in the note.
class AccessibleNoteText : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface
{
public:
    explicit AccessibleNoteText(QVRLinkTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        // A read-only view offers no editing interface at all, so tools cannot change its text
        // through accessibility.
        if (type == QAccessible::EditableTextInterface && !view()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.selectableText = true;
        state.editable = !view()->isReadOnly();
        state.readOnly = view()->isReadOnly();
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        // Only the value is the note's exact text; the name, description and other texts come from
        // the widget.
        return type == QAccessible::Value ? view()->exactText() : QAccessibleWidget::text(type);
    }

    // Text.
    void selection(int index, int* start, int* end) const override
    {
        const QTextCursor cursor = view()->textCursor();
        // There is at most one selection, at index 0; any other index reads as the empty range 0
        // to 0.
        const bool selected = index == 0 && cursor.hasSelection();
        *start = selected ? offsetOf(cursor.selectionStart()) : 0;
        *end = selected ? offsetOf(cursor.selectionEnd()) : 0;
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        view()->setTextCursor(cursor);
    }
    // The index is ignored. An end before the start still works: the anchor goes to the start and
    // the caret to the end.
    void setSelection(int, int start, int end) override
    {
        QTextCursor cursor(view()->document());
        cursor.setPosition(positionOf(start));
        cursor.setPosition(positionOf(end), QTextCursor::KeepAnchor);
        view()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return offsetOf(view()->textCursor().position()); }
    void setCursorPosition(int offset) override
    {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(positionOf(offset));
        view()->setTextCursor(cursor);
    }
    QString text(int start, int end) const override
    {
        // Out-of-range requests are cut down rather than refused: on a 10-character text, text(5,
        // 99) gives characters 5 to 9, and text(12, 3) gives an empty string.
        start = std::clamp(start, 0, characterCount());
        end = std::clamp(end, start, characterCount());
        return view()->exactText().mid(start, end - start);
    }
    int characterCount() const override { return int(view()->exactText().size()); }
    QRect characterRect(int offset) const override
    {
        QTextCursor cursor(view()->document());
        cursor.setPosition(positionOf(offset));
        const QRect caret = view()->cursorRect(cursor);
        const QString character = text(offset, offset + 1);
        const int width = QFontMetrics(cursor.charFormat().font()).horizontalAdvance(character);
        const QPoint origin = view()->viewport()->mapToGlobal(caret.topLeft());
        // The width is at least 1, so the end of the text, which has no character, still gets a
        // box.
        return QRect(origin, QSize(std::max(width, 1), caret.height()));
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // A point outside the viewport gives -1.
        return view()->viewport()->rect().contains(local)
                   ? offsetOf(view()->cursorForPosition(local).position())
                   : -1;
    }
    void scrollToSubstring(int start, int) override
    {
        setCursorPosition(start);
        view()->ensureCursorVisible();
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        // No attributes are reported: the range is empty at the offset.
        return QString();
    }

    // Editable text.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override
    {
        // The selection is set first so that insertExactText() replaces exactly the requested
        // range.
        setSelection(0, start, end);
        QTextCursor cursor = view()->textCursor();
        view()->insertExactText(cursor, text);
        view()->setTextCursor(cursor);
    }

private:
    QVRLinkTextView* view() const { return static_cast<QVRLinkTextView*>(object()); }
    // The document's character count includes its final paragraph separator, so the last position
    // where a caret can go is one less.
    int lastPosition() const { return view()->document()->characterCount() - 1; }
    // The offset in the note's text of a document position.
    int offsetOf(int position) const { return int(view()->exactText(0, position).size()); }
    // The first document position at or after an offset of the note's text;
    // offsets only grow with positions.
    int positionOf(int offset) const
    {
        // Binary search over positions. For the text "a\r\nb", positions 0 to 3 have offsets 0, 1,
        // 3 and 4, so offset 2, which falls inside the CR LF, maps to position 2.
        int low = 0;
        int high = lastPosition();
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (offsetOf(middle) < offset)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }
};

} // namespace

namespace NoteTextAccessible {

QAccessibleInterface* forView(const QString& className, QObject* object)
{
    auto* view = qobject_cast<QVRLinkTextView*>(object);
    // The result is null unless the object is a QVRLinkTextView and className is its own class
    // name.
    return view && className == QLatin1String(object->metaObject()->className())
               ? new AccessibleNoteText(view)
               : nullptr;
}

} // namespace NoteTextAccessible
