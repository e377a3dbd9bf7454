/*
 * Lays out the note window's list and editor either side by side or one at a time, and slides
 * between them. Resizes, swipes, buttons and session calls reach adjustWindowContent,
 * activateDetailAndFocus, hideDetails or the sidebar slides, which set m_twoPane through setPanes
 * and then move, show or hide the two panes. Each slide first finishes the one held in
 * m_paneAnimation, whose completion puts geometry, alpha and scroll bars back. Three divider lines
 * fade by the list's and editor's scroll positions, throttled through one single-shot timer.
 */
#include "app/window/PaneLayout.h"
#include "app/editor/QVRLinkTextView.h"
#include "app/search/QVRSearchField.h"
#include "app/session/NoteSession.h"
#include "app/window/NoteWindow.h"
#include "app/window/QVRDividerView.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/UndoManager.h"
#include "store/QVRDefaultsKeys.h"
#include "sync/QVRSyncManager.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>

#include <cmath>

namespace {

// Duration in milliseconds of each slide started through startPaneAnimation.
constexpr int SlideMs = 250;
// Gap added to a pane's width when it is moved aside, so a pane 300 wide moves 313 pixels.
constexpr int PaneMargin = 13;

void setScrollersShown(QAbstractScrollArea* area, bool shown)
{
    // Only the vertical bar is switched; slides turn it off on the moving views and back to
    // ScrollBarAsNeeded in their completion.
    area->setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// Room above the editor's text (its inset) and above a list's first row.
constexpr int TextInset = 9;

void fadeDivider(QVRDividerView* divider, bool hidden, bool animated)
{
    const qreal target = hidden ? 0 : 1;
    // setAlpha runs only when the divider is not already at the target, so repeated updates while
    // scrolling do not restart a fade toward the same value.
    if (std::abs(divider->alpha() - target) >= 0.0001)
        divider->setAlpha(target, animated);
}

} // namespace

// m_noteIsOpen starts from the stored setting, so a note open when the last run ended can be shown
// again when adjustWindowContent picks a single pane.
PaneLayout::PaneLayout(NoteWindow& window, NoteSession& session, platform::UndoManager& undoManager,
                       platform::UserDefaults& defaults, QVRSyncManager* syncManager,
                       std::function<bool()> listFiltered, QObject* parent)
    : QObject(parent), m_window(window), m_session(session), m_undoManager(undoManager), m_defaults(defaults),
      m_syncManager(syncManager), m_listFiltered(std::move(listFiltered)),
      m_noteIsOpen(QVRDefaultsKeys::value(defaults, QVRDefaultsKeys::NoteIsOpen))
{
    connect(&m_window, &NoteWindow::resized, this, &PaneLayout::adjustWindowContent);
    connect(m_window.tableView(), &NoteTableView::openRequested, this,
            [this] { activateDetailAndFocus(Focus::Editor, Slide::Animated); });
    connect(m_window.statusButton(), &QPushButton::clicked, this, &PaneLayout::statusButtonClicked);
    connect(&m_window, &NoteWindow::swipedRight, this, &PaneLayout::showListView);
    connect(&m_window, &NoteWindow::swipedLeft, this, &PaneLayout::hideListView);
    // The current note is saved before the empty one starts, since newNoteWithoutSaving saves
    // nothing itself.
    connect(m_window.addButton(), &QPushButton::clicked, this, [this] {
        m_session.saveCurrentNote();
        newNoteWithoutSaving();
        activateDetailAndFocus(Focus::Editor, Slide::Animated);
    });
    connect(m_window.searchField(), &QVRSearchField::returnPressedInField, this,
            [this] { activateDetailAndFocus(Focus::Editor, Slide::Animated); });
}

PaneLayout::~PaneLayout() = default;

// The editor, the list and the menus follow how the panes stand.
void PaneLayout::setPanes(bool twoPane, bool fitsTwoPane)
{
    // panesChanged is emitted on every call, even when neither value changed.
    m_twoPane = twoPane;
    m_fitsTwoPane = fitsTwoPane;
    emit panesChanged(twoPane, fitsTwoPane);
}

bool PaneLayout::searchFieldVisible() const
{
    // A list pane hidden in single-pane mode counts as no search field, even while the search bar
    // is marked showing.
    return m_searchShowing && m_window.sidebarView()->isVisibleTo(&m_window);
}

void PaneLayout::adjustWindowContent()
{
    // A slide still running would move the panes after this pass.
    finishPaneAnimation();
    const QSize content = m_window.size();
    const bool fits = NoteWindow::fitsTwoPane(content.width());
    const bool wasTwoPane = m_twoPane;
    const bool editorWasShowing = m_window.textView()->isVisibleTo(&m_window);
    // Two panes need both room and m_wantsTwoPane, which toggleListView and hideListView clear.
    // This first call keeps the old fit value; the new one is recorded by the second setPanes once
    // the panes are placed.
    setPanes(fits && m_wantsTwoPane, m_fitsTwoPane);
    // Both panes get their frames in either mode; the single-pane branch then decides which one is
    // visible.
    m_window.sidebarView()->setGeometry(NoteWindow::listPaneRect(content, m_twoPane));
    m_window.textView()->setGeometry(NoteWindow::detailPaneRect(content, m_twoPane));
    if (m_twoPane) {
        // Alpha goes back to 1 because a slide may have left either pane transparent.
        platform::animation::setWidgetAlpha(m_window.sidebarView(), 1);
        platform::animation::setWidgetAlpha(m_window.textView(), 1);
        m_window.sidebarView()->show();
        // An editor hidden before, as in single pane showing the list, is shown and loaded with
        // the selected note.
        if (!editorWasShowing) {
            m_window.textView()->show();
            updateDetailView();
        }
    } else {
        // For example, a window narrowed from two panes with m_noteIsOpen false shows the list,
        // while one that was already narrow and showed the editor keeps it.
        bool showEditor;
        if (fits)
            showEditor = true; // the user hid the list
        else if (!wasTwoPane && editorWasShowing)
            showEditor = true;
        else
            showEditor = m_noteIsOpen;
        showSinglePaneShowingDetails(showEditor, Slide::Animated);
    }
    setPanes(m_twoPane, fits);
    updateDividersAnimated(true);
    emit statusOutdated();
    emit statusRedrawNeeded();
}

bool PaneLayout::detailShowing() const
{
    return m_window.detailShowing(m_twoPane);
}

void PaneLayout::setNoteIsOpen(bool open)
{
    // Also stored in the defaults, so the next run's constructor starts from it.
    m_noteIsOpen = open;
    QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::NoteIsOpen, open);
}

void PaneLayout::activateDetailAndFocus(Focus focus, Slide slide)
{
    // What shows is decided on the panes a running slide ends on.
    finishPaneAnimation();
    const bool wasShowing = detailShowing();
    setNoteIsOpen(true);
    // Only a single pane showing the list needs the slide; in two panes the editor is already
    // visible.
    if (!m_twoPane && !wasShowing) {
        showSinglePaneShowingDetails(true, slide);
        emit statusOutdated();
        emit statusRedrawNeeded();
    }
    const bool newNote = updateDetailView();
    m_window.refreshSlidePictures();
    const bool filtered = m_listFiltered && m_listFiltered();
    // The editor takes focus when asked, always in single pane, and otherwise only when
    // updateDetailView returned true and no search filters the list, so typing in a filtering
    // search field keeps its focus. An empty listFiltered counts as unfiltered.
    if (focus == Focus::Editor || !m_twoPane || (newNote && !filtered))
        m_window.textView()->setFocus(Qt::OtherFocusReason);
    updateDividersAnimated(true);
}

void PaneLayout::hideDetails(SaveNote save, Sync sync)
{
    finishPaneAnimation();
    // Undo actions aimed at the editor's document are dropped, so undo cannot reach edits made
    // before the editor gives way.
    m_undoManager.removeAllActionsWithTarget(m_window.textView()->document());
    // Closing details asks for two panes again and slides the list back in when the window is wide
    // enough; a narrow window stays single pane.
    m_wantsTwoPane = true;
    if (!m_twoPane && m_fitsTwoPane)
        showSidebarWithAnimation();
    // In two panes the editor stays beside the list: the note is saved and synced as asked, the
    // list takes focus, and m_noteIsOpen is left unchanged.
    if (m_twoPane) {
        if (save == SaveNote::Yes)
            m_session.saveCurrentNote();
        if (sync == Sync::Yes && m_syncManager)
            m_syncManager->sync();
        m_window.tableView()->setFocus();
        return;
    }
    setNoteIsOpen(false);
    // The list is already showing, so nothing is saved and only the sync runs.
    if (!detailShowing()) {
        if (sync == Sync::Yes && m_syncManager)
            m_syncManager->sync();
        return;
    }
    if (save == SaveNote::Yes)
        m_session.saveCurrentNote();
    m_session.forgetEditingItem();
    // The slide back to the list waits one event-loop turn, and m_twoPane is checked again then,
    // since a resize in between may have switched to two panes.
    QTimer::singleShot(0, this, [this] {
        if (!m_twoPane) {
            showSinglePaneShowingDetails(false, Slide::Animated);
            m_window.tableView()->setFocus();
        }
        updateDividersAnimated(true);
        emit statusOutdated();
        emit statusRedrawNeeded();
    });
}

void PaneLayout::updateViews()
{
    if (m_twoPane) {
        // Selects again the note the session already has selected.
        m_session.selectNote(m_session.selectedNote());
        // A completed sync with no notes prepares an empty editor; it never
        // opens the window by itself.
        if (m_session.noteCount() == 0 && m_session.editingItem().isEmpty() && !m_session.noteNeedsSaving())
            newNoteWithoutSaving();
    }
    updateDividersAfterDelay();
    emit statusOutdated();
}

QSize PaneLayout::idealSizeForZoom() const
{
    const quint64 count = m_session.noteCount();
    const int searchHeight = searchFieldVisible() ? m_window.searchField()->sizeHint().height() : 13;
    // Example: 5 notes with the search field hidden give max(5*40 + 13, 267) = 267, so short lists
    // still get the minimum; 10 notes give 413.
    const double listHeight = std::max(double(count) * 40 + searchHeight, 267.0);
    // The view's document counts lines, most of them not laid out yet; each
    // is taken as one line of the note font.
    const QTextDocument* document = m_window.textView()->document();
    double textHeight = document->documentLayout()->documentSize().height() *
                            QFontMetricsF(document->defaultFont()).lineSpacing() * 1.15 +
                        2 * document->documentMargin();
    // When the text is taller than the editor's viewport, three more lines at the text size are
    // added.
    if (textHeight > m_window.textView()->viewport()->height())
        textHeight += m_textSize * 1.15 * 3;
    // The taller of text and list, rounded up, plus a fixed 56; the width is 570 with notes and
    // 270 with none.
    const int height = int(std::ceil(std::max(textHeight, listHeight))) + 56;
    return QSize(count > 0 ? 570 : 270, height);
}

bool PaneLayout::updateDetailView()
{
    // The return value is loadSelectedNote's, which activateDetailAndFocus uses to decide the
    // focus.
    m_window.moreButton()->setVisible(m_session.selectedNote() != nullptr);
    return m_session.loadSelectedNote();
}

void PaneLayout::newNoteWithoutSaving()
{
    // Selects no row and no note, and empties the editor.
    m_session.startNewNote();
    // Focus::Kept still gives the editor focus in single pane, or when updateDetailView returns
    // true and the list is not filtered.
    activateDetailAndFocus(Focus::Kept, Slide::Animated);
}

void PaneLayout::newNote()
{
    // Unlike newNoteWithoutSaving, this opens the window and clears the selection instead of
    // calling startNewNote.
    m_window.openWithAnimation();
    m_session.saveCurrentNote();
    m_session.selectNote(nullptr);
    activateDetailAndFocus(Focus::Editor, Slide::Animated);
}

void PaneLayout::toggleListView()
{
    // The save happens even when the window is too narrow to toggle anything.
    m_session.saveCurrentNote();
    if (!m_fitsTwoPane)
        return;
    // Hiding the list leaves the editor alone in the window.
    m_wantsTwoPane = !m_wantsTwoPane;
    // The list slides out from two panes or back in from one; showSidebarWithAnimation checks
    // again that two panes result.
    if (m_twoPane)
        hideSidebarWithAnimation();
    else
        showSidebarWithAnimation();
}

// Moving to the list and away from it (the window's swipes).
void PaneLayout::showListView()
{
    // Only from single pane: it saves without syncing and returns to the list; in two panes the
    // list is already shown.
    if (!m_twoPane)
        hideDetails(SaveNote::Yes, Sync::No);
}

void PaneLayout::hideListView()
{
    // Only a window showing two panes can drop the list; m_wantsTwoPane stays false until
    // toggleListView or hideDetails sets it again.
    if (m_fitsTwoPane && m_twoPane) {
        m_wantsTwoPane = false;
        hideSidebarWithAnimation();
    }
}

void PaneLayout::statusButtonClicked()
{
    // The next sync is forced to update whenever the list is in view, beside the editor or alone.
    if (m_syncManager && (m_twoPane || !detailShowing()))
        m_syncManager->setForceUpdate(true);
    if (m_twoPane) {
        hideDetails(SaveNote::Yes, Sync::Yes);
        // The list has just taken the focus from the field, so hide the bar
        // itself rather than toggling (which would only focus the field).
        emit searchHideRequested();
    } else if (m_searchShowing) {
        emit searchHideRequested();
    } else {
        // Single pane with the editor showing and no search bar: save, sync and return to the
        // list.
        hideDetails(SaveNote::Yes, Sync::Yes);
    }
}

void PaneLayout::finishPaneAnimation()
{
    // The QPointer is null once the group has been deleted, so a destroyed group is skipped.
    if (m_paneAnimation && m_paneAnimation->isRunning())
        m_paneAnimation->finish();
}

void PaneLayout::startPaneAnimation(std::function<void(platform::animation::AnimationGroup&)> animate,
                                    std::function<void()> completion)
{
    // m_animatingPanes stays true until the completion has run, so code inside the completion
    // still sees a slide under way.
    m_animatingPanes = true;
    // The group is owned by this object; animate adds its animations before start is called.
    auto* group = new platform::animation::AnimationGroup(SlideMs, platform::animation::defaultCurve(), this);
    m_paneAnimation = group;
    animate(*group);
    group->start([this, completion = std::move(completion)] {
        completion();
        m_animatingPanes = false;
    });
}

void PaneLayout::showSinglePaneShowingDetails(bool showEditor, Slide slide)
{
    // A slide still under way ends first, so this one starts from the pane
    // the user last asked for and its completion cannot undo this one.
    finishPaneAnimation();
    QWidget* const list = m_window.sidebarView();
    QWidget* const editor = m_window.textView();
    QWidget* const incoming = showEditor ? editor : list;
    QWidget* const outgoing = showEditor ? list : editor;
    // No slide when the incoming pane is already shown (the other is just hidden), when neither is
    // shown (it is just shown), or for Slide::AtOnce; only both visible with Slide::Animated
    // slides.
    if (incoming->isVisibleTo(&m_window)) {
        outgoing->hide();
        platform::animation::setWidgetAlpha(outgoing, 1);
    } else if (!outgoing->isVisibleTo(&m_window)) {
        platform::animation::setWidgetAlpha(incoming, 1);
        incoming->show();
    } else if (slide == Slide::Animated) {
        const QRect editorFrame = editor->geometry();
        const QRect listFrame = list->geometry();
        // Example: an editor at x=300 that is 400 wide sits aside at x=713; a list 300 wide at x=0
        // sits aside at x=-313.
        const QRect editorAside = editorFrame.translated(editorFrame.width() + PaneMargin, 0);
        const QRect listAside = listFrame.translated(-(listFrame.width() + PaneMargin), 0);
        // The outgoing view loses its scroll bar: the list when the editor comes in, otherwise the
        // editor.
        QAbstractScrollArea* const quieted =
            showEditor ? static_cast<QAbstractScrollArea*>(m_window.tableView()) : m_window.textView();
        setScrollersShown(quieted, false);
        incoming->setGeometry(showEditor ? editorAside : listAside);
        incoming->show();
        m_window.beginSlide();
        // The incoming pane starts transparent at its aside frame and fades in as it moves to its
        // frame, while the outgoing pane moves to the opposite side and fades out.
        platform::animation::setWidgetAlpha(incoming, 0);
        startPaneAnimation(
            [=](platform::animation::AnimationGroup& group) {
                group.animateGeometry(incoming, showEditor ? editorFrame : listFrame);
                group.animateAlpha(incoming, 1);
                group.animateGeometry(outgoing, showEditor ? listAside : editorAside);
                group.animateAlpha(outgoing, 0);
            },
            [=, this] {
                m_window.endSlide();
                // Both frames are restored so the hidden pane keeps its place for the next layout,
                // and its alpha is reset only after it is hidden.
                editor->setGeometry(editorFrame);
                list->setGeometry(listFrame);
                platform::animation::setWidgetAlpha(incoming, 1);
                incoming->show();
                outgoing->hide();
                platform::animation::setWidgetAlpha(outgoing, 1);
                setScrollersShown(quieted, true);
                updateDividersAfterDelay();
                emit statusOutdated();
                emit statusRedrawNeeded();
            });
    } else {
        platform::animation::setWidgetAlpha(incoming, 1);
        incoming->show();
        outgoing->hide();
        // Without a slide, the list takes focus as it comes in, and only while the window is
        // visible.
        if (!showEditor && m_window.isVisible())
            m_window.tableView()->setFocus();
    }
}

void PaneLayout::hideSidebarWithAnimation()
{
    finishPaneAnimation();
    QWidget* const list = m_window.sidebarView();
    QWidget* const editor = m_window.textView();
    const QRect editorFrame = editor->geometry();
    const QRect listFrame = list->geometry();
    // Both panes move left by the list's width plus the margin, so the list leaves at the left
    // edge and the editor moves into its place; a list 250 wide gives 263.
    const int shift = listFrame.width() + PaneMargin;
    // The layout being entered: a request during the slide sees one pane.
    setPanes(false, m_fitsTwoPane);
    setScrollersShown(m_window.tableView(), false);
    setScrollersShown(m_window.textView(), false);
    m_window.beginSlide();
    startPaneAnimation(
        [=](platform::animation::AnimationGroup& group) {
            group.animateGeometry(editor, editorFrame.translated(-shift, 0));
            group.animateGeometry(list, listFrame.translated(-shift, 0));
            group.animateAlpha(list, 0);
        },
        [this] {
            m_window.endSlide();
            // adjustWindowContent then lays out one pane; with m_wantsTwoPane cleared by the
            // callers and the window fitting, it shows the editor alone.
            adjustWindowContent();
            updateDividersAfterDelay();
            setScrollersShown(m_window.tableView(), true);
            setScrollersShown(m_window.textView(), true);
        });
}

void PaneLayout::showSidebarWithAnimation()
{
    finishPaneAnimation();
    // This lays the panes out at their two-pane frames, which become the slide's targets; it
    // returns if the window does not fit or two panes are not wanted.
    adjustWindowContent();
    if (!m_twoPane)
        return;
    QWidget* const list = m_window.sidebarView();
    QWidget* const editor = m_window.textView();
    const QRect editorFrame = editor->geometry();
    const QRect listFrame = list->geometry();
    const int shift = listFrame.width() + PaneMargin;
    setScrollersShown(m_window.tableView(), false);
    setScrollersShown(m_window.textView(), false);
    m_window.beginSlide();
    // The panes start shifted left with the list transparent, then slide back to those frames.
    editor->setGeometry(editorFrame.translated(-shift, 0));
    list->setGeometry(listFrame.translated(-shift, 0));
    platform::animation::setWidgetAlpha(list, 0);
    startPaneAnimation(
        [=](platform::animation::AnimationGroup& group) {
            group.animateGeometry(editor, editorFrame);
            group.animateGeometry(list, listFrame);
            group.animateAlpha(list, 1);
        },
        [this] {
            m_window.endSlide();
            updateDividersAfterDelay();
            setScrollersShown(m_window.tableView(), true);
            setScrollersShown(m_window.textView(), true);
        });
}

void PaneLayout::observeScrolling()
{
    // A single 300 ms delay serves all divider updates; a second call would connect every signal
    // twice.
    m_dividerTimer.setSingleShot(true);
    m_dividerTimer.setInterval(300);
    connect(&m_dividerTimer, &QTimer::timeout, this, [this] { updateDividersAnimated(true); });
    // Range changes in both views, the list's scroll value and the editor's scrolled signal all go
    // through the throttle.
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(m_window.tableView()),
                                      static_cast<QAbstractScrollArea*>(m_window.textView())}) {
        connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                &PaneLayout::updateDividersPeriodically);
    }
    connect(m_window.tableView()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &PaneLayout::updateDividersPeriodically);
    connect(m_window.textView(), &QVRLinkTextView::scrolled, this, &PaneLayout::updateDividersPeriodically);
}

bool PaneLayout::topDividerHiddenForScrollView(const QAbstractScrollArea* scrollView) const
{
    const bool isList = scrollView == m_window.tableView();
    if (isList && m_searchShowing)
        return true;
    // Example: the list's top line hides at value 0 and shows from 1; the editor's hides up to 9
    // and shows from 10. With the search bar showing, the list's top line always stays hidden.
    const int inset = (isList ? 0 : TextInset) + 1;
    return inset > scrollView->verticalScrollBar()->value();
}

bool PaneLayout::bottomDividerHiddenForScrollView(const QAbstractScrollArea* scrollView) const
{
    // Everything fits, or the view is scrolled to the end.
    if (scrollView == m_window.textView())
        return m_window.textView()->showsTextEnd();
    const QScrollBar* bar = scrollView->verticalScrollBar();
    // The list's line hides when there is no scroll range or the bar is at its maximum.
    return bar->maximum() <= bar->minimum() || bar->value() >= bar->maximum();
}

bool PaneLayout::searchDividerHidden() const
{
    // The search line shows only while the search bar is showing and the list is scrolled away
    // from the top.
    return !m_searchShowing || m_window.tableView()->verticalScrollBar()->value() < 0.0001;
}

void PaneLayout::updateDividersAnimated(bool animated)
{
    m_dividerTimerActive = false;
    const QAbstractScrollArea* list = m_window.tableView();
    const QAbstractScrollArea* editor = m_window.textView();
    bool topHidden;
    bool bottomHidden;
    if (m_twoPane) {
        // In two panes a line hides only when both views would hide it, so one scrolled view is
        // enough to show it.
        topHidden = topDividerHiddenForScrollView(list) && topDividerHiddenForScrollView(editor);
        bottomHidden = bottomDividerHiddenForScrollView(list) && bottomDividerHiddenForScrollView(editor);
    } else {
        const QAbstractScrollArea* showing = detailShowing() ? editor : list;
        topHidden = topDividerHiddenForScrollView(showing);
        bottomHidden = bottomDividerHiddenForScrollView(showing);
    }
    fadeDivider(m_window.dividerView(), bottomHidden, animated);
    fadeDivider(m_window.dividerTopView(), topHidden, animated);
    fadeDivider(m_window.searchDividerView(), searchDividerHidden(), animated);
}

void PaneLayout::updateDividersAfterDelay()
{
    // Restarts the timer, so repeated calls push the update back by another full delay.
    m_dividerTimer.start();
}

void PaneLayout::updateDividersPeriodically()
{
    // Scrolling updates the lines at most once per delay.
    if (m_dividerTimerActive)
        return;
    m_dividerTimerActive = true;
    // The flag is cleared only by updateDividersAnimated, so scroll events during the wait are
    // ignored: a long scroll updates the lines once per 300 ms instead of on every event.
    updateDividersAfterDelay();
}
