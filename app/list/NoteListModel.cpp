/*
 * Holds the rows of the note list as a vector of Note pointers, kept in step with a
 * QVRObjectController. reloadFrom() copies the controller's filtered list in one model reset,
 * while apply() replays a list of insert, remove and move steps through the single-row methods, so
 * each change is announced to the views with the old rows still in place. data() serves a bounded
 * title, the note pointer, the relative date text and the archived flag, and reads titles in
 * batches around the row being drawn.
 */
#include "app/list/NoteListModel.h"

#include "platform/core/Variant.h"
#include "store/Note.h"
#include "store/QVRDateFormatter.h"
#include "store/QVRObjectController.h"
#include "store/QVRUtilities.h"

#include <algorithm>

QString NoteListModel::titlePrefix(const QString& title)
{
    // For a 5,000-unit title the cut starts at 4,096; if unit 4,096 is a low surrogate after a
    // high one at 4,095, it moves back to 4,095 and the pair is left out whole.
    qsizetype length = std::min(title.size(), TitlePrefixLength);
    // Never half a character: a surrogate pair stays whole.
    if (length < title.size() && length > 0 && title.at(length).isLowSurrogate() &&
        title.at(length - 1).isHighSurrogate())
        --length;
    return title.left(length);
}

NoteListModel::NoteListModel(QObject* parent) : QAbstractListModel(parent) {}

int NoteListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows, so any valid parent gets zero.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NoteListModel::data(const QModelIndex& index, int role) const
{
    // noteAt() checks the bounds, so an invalid index (row -1) or a stale row gives an empty
    // QVariant.
    Note* note = noteAt(index.row());
    if (!note || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Called before note->title(), so the batch loads this row's own title along with its
        // neighbours.
        readTitlesAround(index.row());
        // A bounded prefix: the row elides the title to its width, and
        // measuring a first line of megabytes took seconds per repaint.
        return QVRUtilities::reduceSpaces(titlePrefix(note->title()));
    case NoteRole:
        // The model never deletes the notes it lists; the receiver casts this back to Note*.
        return QVariant::fromValue(static_cast<void*>(note));
    case DateTextRole:
    case Qt::AccessibleDescriptionRole: // a screen reader says the row's date after its title
        return QVRDateFormatter::sharedFormatter().updatedText(QString(),
                                                               platform::variantDoubleValue(note->date()));
    case ArchivedRole:
        return platform::variantBoolValue(note->archived());
    default:
        return {};
    }
}

void NoteListModel::readTitlesAround(int row) const
{
    Note* note = noteAt(row);
    // Only a note whose title is still unread starts a batch, so rows already read cost nothing.
    if (!note || !note->titleUnread())
        return;
    // The rows drawn next: those below it, and a few above for a list
    // scrolled upwards.
    const int first = std::max(0, row - TitlesReadAbove);
    // Row 10 of 30: first = max(0, -6) = 0 and end = min(30, 58) = 30, so rows 0 to 29 are read.
    const int end = std::min(int(m_rows.size()), row + TitlesReadBelow);
    Note::readTitles(std::vector<Note*>(m_rows.begin() + first, m_rows.begin() + end));
}

Note* NoteListModel::noteAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : nullptr;
}

int NoteListModel::rowOfNote(const Note* note) const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i] == note)
            return int(i);
    }
    return -1;
}

void NoteListModel::reloadFrom(QVRObjectController* controller)
{
    beginResetModel();
    m_rows.clear();
    if (controller) {
        // With no controller the rows stay empty, which is how close() clears the list.
        for (platform::ManagedObject* object : controller->objectsFiltered(true))
            m_rows.push_back(static_cast<Note*>(object));
    }
    endResetModel();
}

void NoteListModel::removeNoteAt(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void NoteListModel::insertNote(Note* note, int row)
{
    // An out-of-range position is clamped, so an insert past the end appends.
    row = std::clamp(row, 0, int(m_rows.size()));
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(m_rows.begin() + row, note);
    endInsertRows();
}

void NoteListModel::moveNote(int from, int to)
{
    const int count = int(m_rows.size());
    if (from == to || from < 0 || from >= count || to < 0 || to >= count)
        return;
    // Qt wants the destination as the row before which the moved row lands,
    // counted in the old list.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    // Moving row 2 to 5: Qt is told 6, and erasing row 2 shifts the old rows 3 to 5 up, so
    // inserting at 5 puts the note just after them.
    Note* note = m_rows[size_t(from)];
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, note);
    endMoveRows();
}

void NoteListModel::apply(const std::vector<platform::ArrangementChange>& changes)
{
    using Kind = platform::ArrangementChange::Kind;
    for (const platform::ArrangementChange& change : changes) {
        switch (change.kind) {
        case Kind::Insert:
            // Steps run in the given order, each index counted in the rows as the previous step
            // left them.
            insertNote(static_cast<Note*>(change.object), int(change.to));
            break;
        case Kind::Remove:
            removeNoteAt(int(change.from));
            break;
        case Kind::Move:
            moveNote(int(change.from), int(change.to));
            break;
        }
    }
}

void NoteListModel::reloadRows(const QList<int>& rows)
{
    for (int row : rows) {
        if (row >= 0 && row < int(m_rows.size()))
            emit dataChanged(index(row), index(row));
    }
}

void NoteListModel::reloadAll()
{
    // Skipped when empty, since index(-1) would be invalid.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

void NoteListModel::refreshDates()
{
    // Limited to the two date roles, unlike reloadAll(), which signals every role.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1),
                         {DateTextRole, Qt::AccessibleDescriptionRole});
}
