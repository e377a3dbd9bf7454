#include "app/list/NoteList.h"
#include "app/list/NoteListModel.h"
#include "app/session/NoteSession.h"
#include "app/window/NoteWindow.h"

#include "platform/core/Variant.h"
#include "platform/data/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/QVRDateFormatter.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRObjectController.h"
#include "store/QVRUtilities.h"
#include "sync/QVRSyncManager.h"

#include <QEvent>
#include <QPushButton>
#include <QSet>

namespace {

constexpr int RefreshIntervalMs = 60000;

} // namespace

NoteList::NoteList(std::function<platform::ManagedObjectContext*()> context, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_listModel(new NoteListModel(this))
{
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(200);
    connect(&m_statusTimer, &QTimer::timeout, this, &NoteList::displayStatus);
}

NoteList::~NoteList() = default;

void NoteList::attach(NoteSession& session, NoteWindow& window, QVRSyncManager* syncManager)
{
    m_session = &session;
    m_window = &window;
    m_syncManager = syncManager;
    window.tableView()->setModel(m_listModel);
    connect(window.tableView()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    // A removed selected row leaves no selection behind without a change
    // notice of its own; the list then reports it as a change.
    connect(m_listModel, &QAbstractItemModel::rowsRemoved, this, [this] {
        Note* selected = m_session->selectedNote();
        if (!m_session->ignoresSelectionChanges() && selected && m_listModel->rowOfNote(selected) < 0 &&
            m_window && !m_window->tableView()->selectionModel()->hasSelection())
            tableViewSelectionDidChange();
    });
}

void NoteList::close()
{
    m_noteController.reset();
    m_listModel->reloadFrom(nullptr);
}

void NoteList::setTextSize(int size)
{
    m_textSize = size;
    m_listModel->reloadAll();
    displayStatus();
}

bool NoteList::detailShowing() const
{
    return m_window && m_window->detailShowing(m_twoPane);
}

QVRObjectController* NoteList::noteController()
{
    platform::ManagedObjectContext* context = m_context ? m_context() : nullptr;
    if (!m_noteController && context) {
        m_noteController = std::make_unique<QVRObjectController>(
            context, QVRNoteEntityName,
            std::vector<platform::SortDescriptor>{{QStringLiteral("date"), false}});
        // Arranged as it is made: no second pass over every note.
    }
    return m_noteController.get();
}

void NoteList::selectRow(int row)
{
    if (!m_window)
        return;
    // The caller sets the selected note itself: the view's change notice is
    // not acted on while the row is selected from code.
    const auto fromCode = m_session->ignoreSelectionChanges();
    QItemSelectionModel* selection = m_window->tableView()->selectionModel();
    if (row >= 0 && row < m_listModel->rowCount()) {
        const QModelIndex index = m_listModel->index(row);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_window->tableView()->scrollTo(index);
    } else {
        selection->clearSelection();
    }
}

void NoteList::tableViewSelectionDidChange()
{
    if (!m_session || m_session->ignoresSelectionChanges() || !m_window)
        return;
    const QModelIndexList rows = m_window->tableView()->selectionModel()->selectedRows();
    // The window's note controls and the remembered selection follow the
    // session's selectedNoteChanged().
    m_session->setSelectedNote(rows.isEmpty() ? nullptr : m_listModel->noteAt(rows.first().row()));
    if (m_twoPane)
        emit showNoteRequested();
}

void NoteList::reloadList()
{
    if (!m_session)
        return;
    // A reset clears the view's selection: put the selected note's row back
    // without treating it as the user's change.
    {
        const auto fromCode = m_session->ignoreSelectionChanges();
        m_listModel->reloadFrom(noteController());
        if (Note* selected = m_session->selectedNote())
            selectRow(m_listModel->rowOfNote(selected));
    }
    updateStatus();
}

void NoteList::rearrangeList(const std::function<void()>& rearrange)
{
    QVRObjectController* controller = noteController();
    if (!controller || !m_session)
        return;
    bool reset = false;
    {
        // A row that goes takes its selection along: that is not the user
        // choosing another note.
        const auto fromCode = m_session->ignoreSelectionChanges();
        const QMetaObject::Connection steps = connect(
            controller, &QVRObjectController::arrangedObjectsChanged, m_listModel, &NoteListModel::apply);
        const QMetaObject::Connection resets =
            connect(controller, &QVRObjectController::arrangedObjectsReset, this, [&reset] { reset = true; });
        rearrange();
        disconnect(steps);
        disconnect(resets);
    }
    if (reset)
        reloadList();
    else
        updateStatus();
}

void NoteList::updateStatus()
{
    if (!m_session || !m_context || !m_context())
        return;
    const bool listShowing = !m_twoPane && !detailShowing();
    const bool webSync = m_syncManager && m_syncManager->quorvaneEnabled();
    if ((listShowing && webSync) || (m_syncManager && m_syncManager->step() != QVRSyncStep::Complete)) {
        updateStatus(m_syncManager->status());
        return;
    }
    const quint64 count = m_session->noteCount();
    QString countText;
    if (count == 0)
        countText = QVRLocalizedString(QStringLiteral("No notes"));
    else if (count == 1)
        countText = QVRLocalizedString(QStringLiteral("1 note"));
    else
        countText = QVRLocalizedString(QStringLiteral("%d notes"))
                        .replace(QStringLiteral("%d"), QString::number(count));
    const QString joined = QStringLiteral("%1 \u2022 %2");
    if (m_twoPane && webSync) {
        updateStatus(joined.arg(countText, m_syncManager->status()));
        return;
    }
    if (Note* selected = m_session->selectedNote(); selected && detailShowing()) {
        const double date = platform::variantDoubleValue(selected->date());
        if (date > 1.0) {
            updateStatus(
                joined.arg(countText, QVRDateFormatter::sharedFormatter().updatedText(QString(), date)));
            return;
        }
    }
    updateStatus(countText);
}

void NoteList::updateStatus(const QString& text)
{
    m_currentStatus = text;
    m_statusTimer.stop();
    // Quick successions show only the last text; the first text after an
    // empty one is drawn at once.
    if (m_window && QVRUtilities::hasValue(m_window->statusButton()->text()))
        m_statusTimer.start();
    else
        displayStatus();
}

void NoteList::displayStatus()
{
    if (!m_window)
        return;
    QPushButton* button = m_window->statusButton();
    button->setFont(NoteWindow::noteFont(NoteCellView::smallTextSizeForTextSize(m_textSize)));
    button->setText(m_currentStatus.isNull() ? QString(QLatin1String("")) : m_currentStatus);
    button->setAccessibleName(button->text());
}

void NoteList::readRecordsAgain()
{
    QVRObjectController* controller = m_noteController.get();
    if (!controller)
        return;
    rearrangeList([controller] { controller->reloadRecords(); });
    m_listModel->reloadAll();
}

bool NoteList::filtered() const
{
    return m_noteController && m_noteController->filtered();
}

void NoteList::removePrunedNotes(const std::vector<platform::ObjectID>& objectIDs)
{
    // The pruned notes were archived: the full list holds none of them, and
    // the search list only while it shows the history. A list that holds
    // none is left alone.
    QVRObjectController* controller = m_noteController.get();
    if (!controller || objectIDs.empty())
        return;
    const QSet<platform::ObjectID> pruned(objectIDs.begin(), objectIDs.end());
    bool shown = false;
    for (const bool filtered : {false, true}) {
        if (filtered && !controller->filtered())
            break;
        for (platform::ManagedObject* object : controller->objectsFiltered(filtered)) {
            if (!pruned.contains(object->objectID()))
                continue;
            // Its copy learns here that the record is gone, and leaves.
            object->values();
            shown = true;
        }
    }
    if (shown)
        rearrangeList([controller] { controller->rearrangeObjects(); });
}

void NoteList::observeListRefresh()
{
    if (m_refreshTimer || !m_window)
        return;
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("listRefreshTimer"));
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &NoteList::refreshView);
    m_filtered = m_window;
    m_window->installEventFilter(this);
    // A window already active hears no activation to start the timer.
    if (m_window->isActiveWindow())
        m_refreshTimer->start();
}

bool NoteList::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as it was installed: the window may be going, and no longer
    // be a NoteWindow, when its last events come.
    if (watched != m_filtered || !m_refreshTimer)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (m_needsRefresh)
            refreshView();
        else
            emit outsideWritesDue();
        m_needsRefresh = false;
        // Kept while the window merely gives the activation away; stopped
        // only when it closes.
        if (!m_refreshTimer->isActive())
            m_refreshTimer->start();
        break;
    case QEvent::Hide:
        m_refreshTimer->stop();
        m_needsRefresh = true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void NoteList::refreshView()
{
    emit outsideWritesDue();
    m_listModel->refreshDates();
    updateStatus();
}
