/*
 * Keeps one undo stack and one redo stack of action groups, where undo() and redo() run the top
 * group's callbacks in reverse. Actions arrive through registerUndo() or, for attached text
 * documents, through registerDocumentStep(), which pushes proxies that call the document's own
 * undo() or redo() and then register the opposite step. m_state and m_level decide where a new
 * action lands: in the open group m_current, in the capture group while replaying, or straight
 * onto the undo stack as its own group, which also clears redo. Destroyed targets are purged by
 * address, syncDocument() trims proxies the document's history no longer backs, and breakTyping()
 * clears modified flags so that the next keystroke starts a new document command.
 */
#include "platform/ui/UndoManager.h"

#include <QKeyEvent>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace platform {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager()
{
    for (const auto& connection : std::as_const(m_watched))
        disconnect(connection);
}

void UndoManager::beginUndoGrouping()
{
    // Only the outermost begin outside a replay starts a fresh group; nested begins add to the
    // same m_current, and during undo or redo m_current is the capture group, which must not be
    // wiped.
    if (m_level == 0 && m_state == State::Normal)
        m_current = Group{};
    ++m_level;
}

void UndoManager::endUndoGrouping()
{
    Q_ASSERT_X(m_level > 0, "UndoManager::endUndoGrouping", "no open group");
    // An unbalanced end trips the assert in debug builds; in release it returns with the level
    // unchanged, so m_level never goes below zero.
    if (m_level == 0)
        return;
    // Only the outermost end closes the group: begin, begin, end leaves the level at 1 and the
    // group still open.
    if (--m_level > 0 || m_state != State::Normal)
        return;
    Group group = std::move(m_current);
    m_current = Group{};
    // A group with nothing registered (begin then end) is dropped rather than becoming a blank
    // undo step.
    if (!group.actions.empty())
        push(std::move(group));
}

void UndoManager::registerUndo(QObject* target, std::function<void()> action)
{
    if (!target || !action)
        return;
    watchTarget(target);
    // The QPointer goes null when the object dies, so replay skips the action; key keeps the raw
    // address so removal still works after destruction.
    Action entry{target, target, std::move(action), false};
    // No redo clearing here: the captured action becomes the inverse group that replay pushes onto
    // the opposite stack.
    if (m_state != State::Normal) {
        // The action's own undo (while undoing) or redo (while redoing).
        m_current.actions.push_back(std::move(entry));
        return;
    }
    // A new user action outside a replay makes the redo history obsolete.
    m_redo.clear();
    if (m_level > 0) {
        m_current.actions.push_back(std::move(entry));
        // Inside an open group push() is not reached until the end, so typing is broken right
        // away: a keystroke after this action must not merge into a document command from before
        // it.
        breakTyping(nullptr);
        // Emitted although the group is not on a stack yet, because clearing m_redo may have
        // changed canRedo().
        emit changed();
        return;
    }
    Group group;
    group.actions.push_back(std::move(entry));
    push(std::move(group));
}

void UndoManager::setActionName(const QString& name)
{
    // During a replay m_current starts with the original group's name, so a redo stays "Redo
    // Delete" unless an action renames it; with nothing open and nothing on the undo stack, the
    // name is dropped and changed() is not emitted.
    if (m_state != State::Normal || m_level > 0)
        m_current.name = name;
    else if (!m_undo.empty())
        m_undo.back().name = name;
    else
        return;
    emit changed();
}

void UndoManager::push(Group group)
{
    // A group holding exactly one document proxy is typing: that document keeps its modified flag
    // so its following keystrokes still merge, while every other attached document is broken.
    const bool typing = group.actions.size() == 1 && group.actions.front().documentProxy;
    const QObject* own = typing ? group.actions.front().key : nullptr;
    m_undo.push_back(std::move(group));
    breakTyping(own);
    emit changed();
}

void UndoManager::removeTarget(std::vector<Group>& stack, QObject* key)
{
    for (Group& group : stack) {
        auto& actions = group.actions;
        actions.erase(
            std::remove_if(actions.begin(), actions.end(), [key](const Action& a) { return a.key == key; }),
            actions.end());
    }
    // Groups are emptied first and dropped afterwards, so no blank undo step remains after the
    // removal.
    stack.erase(std::remove_if(stack.begin(), stack.end(), [](const Group& g) { return g.actions.empty(); }),
                stack.end());
}

void UndoManager::removeAllActionsWithTarget(QObject* target)
{
    if (!target)
        return;
    removeTarget(m_undo, target);
    removeTarget(m_redo, target);
    auto& actions = m_current.actions;
    actions.erase(
        std::remove_if(actions.begin(), actions.end(), [target](const Action& a) { return a.key == target; }),
        actions.end());
    if (auto it = m_documents.constFind(target); it != m_documents.constEnd()) {
        // The document's own stacks must go too: a later proxy would otherwise
        // undo typing whose undo action was just removed.
        it->document->clearUndoRedoStacks();
    }
    emit changed();
}

bool UndoManager::canUndo() const
{
    return !m_undo.empty();
}

bool UndoManager::canRedo() const
{
    return !m_redo.empty();
}

void UndoManager::undo()
{
    // An undo closes the one group still open, as a menu command ends typing.
    if (m_state == State::Normal && m_level == 1)
        endUndoGrouping();
    // replay() refuses while any group is open, so an undo inside a nested group (level 2 or more)
    // does nothing.
    replay(m_undo, m_redo, State::Undoing);
}

void UndoManager::redo()
{
    replay(m_redo, m_undo, State::Redoing);
}

// Runs the last group of `from` backwards; what its actions register on the
// way goes to `to`.
void UndoManager::replay(std::vector<Group>& from, std::vector<Group>& to, State state)
{
    // Guards against reentry: an undo or redo requested from inside a running action, or while a
    // group is open, is ignored.
    if (m_state != State::Normal || m_level > 0)
        return;
    // Proxies for steps the documents already dropped are trimmed before a group is chosen, so the
    // popped group is one that can still run.
    for (const Document& entry : std::as_const(m_documents))
        syncDocument(entry.document);
    if (from.empty())
        return;
    // The group is taken off its stack before its actions run, so whatever they register cannot
    // land in it.
    Group group = std::move(from.back());
    from.pop_back();
    m_state = state;
    m_current = Group{{}, group.name};
    // Actions A, B, C run as C, B, A; their inverses are captured as C', B', A', which the
    // opposite replay then runs as A', B', C'.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        if (it->target)
            it->run();
    }
    m_state = State::Normal;
    Group captured = std::move(m_current);
    m_current = Group{};
    // When no action registered an inverse, nothing goes to the other stack and the step cannot be
    // replayed back.
    if (!captured.actions.empty())
        to.push_back(std::move(captured));
    // Every document's flag is cleared after a replay, so the next keystroke starts a command of
    // its own.
    breakTyping(nullptr);
    emit changed();
}

QString UndoManager::lastName(const std::vector<Group>& stack)
{
    return stack.empty() ? QString() : stack.back().name;
}

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = lastName(m_undo);
    return name.isEmpty() ? tr("Undo") : tr("Undo %1").arg(name);
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = lastName(m_redo);
    return name.isEmpty() ? tr("Redo") : tr("Redo %1").arg(name);
}

void UndoManager::watchTarget(QObject* target)
{
    if (m_watched.contains(target))
        return;
    // The connection is stored for the destructor; the handler clears the target's actions from
    // both stacks and from the group being built, then forgets the target and any document entry
    // under that address.
    m_watched.insert(target, connect(target, &QObject::destroyed, this, [this, target] {
                         // The object is half gone: only its address may be used.
                         m_watched.remove(target);
                         m_documents.remove(target);
                         removeTarget(m_undo, target);
                         removeTarget(m_redo, target);
                         auto& actions = m_current.actions;
                         actions.erase(std::remove_if(actions.begin(), actions.end(),
                                                      [target](const Action& a) { return a.key == target; }),
                                       actions.end());
                         emit changed();
                     }));
}

void UndoManager::attachDocument(QTextDocument* document, const QString& actionName)
{
    // Null or already attached documents are ignored, so each document's signals are connected
    // only once.
    if (!document || m_documents.contains(document))
        return;
    m_documents.insert(document, Document{document, actionName.isEmpty() ? tr("Typing") : actionName});
    watchTarget(document);
    // Each new command of the document becomes a proxy step in this manager.
    connect(document, &QTextDocument::undoCommandAdded, this,
            [this, document] { documentCommandAdded(document); });
    // The document drops its history on its own (setPlainText, setHtml):
    // proxies for steps it no longer has must go with them.
    connect(document, &QTextDocument::undoAvailable, this, [this, document] { syncDocument(document); });
    connect(document, &QTextDocument::redoAvailable, this, [this, document] { syncDocument(document); });
}

void UndoManager::routeUndoKeys(QWidget* editor)
{
    if (editor)
        editor->installEventFilter(this);
}

bool UndoManager::eventFilter(QObject* watched, QEvent* event)
{
    // Only ShortcutOverride and KeyPress events carrying the undo or redo sequence are handled;
    // everything else goes to the base filter.
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool undoKey = key->matches(QKeySequence::Undo);
    const bool redoKey = key->matches(QKeySequence::Redo);
    if (!undoKey && !redoKey)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the key, so it arrives here as a key press.
        event->accept();
        return true;
    }
    // The key press runs this manager's undo or redo and is consumed, so the editor never undoes
    // its document by itself.
    if (undoKey)
        undo();
    else
        redo();
    return true;
}

void UndoManager::documentCommandAdded(QTextDocument* document)
{
    // Commands reported while a proxy runs are not registered again: the proxy's own run already
    // registers the opposite step.
    if (m_state != State::Normal)
        return;
    registerDocumentStep(document, true);
}

void UndoManager::registerDocumentStep(QTextDocument* document, bool undoStep)
{
    QPointer<QTextDocument> guard(document);
    Action proxy;
    proxy.target = document;
    proxy.key = document;
    proxy.documentProxy = true;
    // Each run flips the direction: an undo proxy undoes the document and registers a redo proxy
    // into the capture group, and that proxy registers an undo proxy again when it is redone.
    proxy.run = [this, guard, undoStep] {
        if (!guard)
            return;
        if (undoStep)
            guard->undo();
        else
            guard->redo();
        registerDocumentStep(guard, !undoStep);
    };
    if (m_state != State::Normal) {
        m_current.actions.push_back(std::move(proxy));
        return;
    }
    m_redo.clear();
    const QString name = m_documents.value(document).actionName;
    if (m_level > 0) {
        m_current.actions.push_back(std::move(proxy));
        // Typing inside an open group names the group only when nothing else named it first.
        if (m_current.name.isEmpty())
            m_current.name = name;
        emit changed();
        return;
    }
    Group group;
    group.name = name;
    group.actions.push_back(std::move(proxy));
    push(std::move(group));
}

int UndoManager::countProxies(const std::vector<Group>& stack, QObject* key)
{
    int count = 0;
    for (const Group& group : stack)
        count += int(std::count_if(group.actions.begin(), group.actions.end(),
                                   [key](const Action& a) { return a.documentProxy && a.key == key; }));
    return count;
}

// Index 0 is the bottom of the stack, so the oldest proxies go first: a count of 2 with proxies in
// groups 0, 1 and 3 removes those in groups 0 and 1, and groups left empty are then dropped.
void UndoManager::dropOldestProxies(std::vector<Group>& stack, QObject* key, int count)
{
    for (Group& group : stack) {
        auto& actions = group.actions;
        for (auto it = actions.begin(); it != actions.end() && count > 0;) {
            if (it->documentProxy && it->key == key) {
                it = actions.erase(it);
                --count;
            } else {
                ++it;
            }
        }
        if (count == 0)
            break;
    }
    stack.erase(std::remove_if(stack.begin(), stack.end(), [](const Group& g) { return g.actions.empty(); }),
                stack.end());
}

void UndoManager::syncDocument(QTextDocument* document)
{
    // The document's undo count is exact; its redo count is not (it lags after
    // an undo of merged typing), so the redo side only checks availability.
    bool dropped = false;
    const int undoProxies = countProxies(m_undo, document);
    // With 5 undo proxies and 3 undo steps left in the document, the 2 oldest proxies go; when the
    // document has no undo at all, every proxy for it goes.
    const int undoExtra =
        document->isUndoAvailable() ? undoProxies - document->availableUndoSteps() : undoProxies;
    if (undoExtra > 0) {
        dropOldestProxies(m_undo, document, undoExtra);
        dropped = true;
    }
    const int redoProxies = countProxies(m_redo, document);
    // The redo side is all or nothing: every redo proxy is dropped only once the document has no
    // redo left.
    if (redoProxies > 0 && !document->isRedoAvailable()) {
        dropOldestProxies(m_redo, document, redoProxies);
        dropped = true;
    }
    if (dropped)
        emit changed();
}

void UndoManager::breakTyping(const QObject* except)
{
    // The document merges a keystroke into its last command only while it is
    // modified; clearing the flag starts a new command with the next keystroke.
    for (const Document& entry : std::as_const(m_documents)) {
        if (entry.document != except && entry.document->isModified())
            entry.document->setModified(false);
    }
}

} // namespace platform
