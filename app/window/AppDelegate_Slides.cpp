// The slides between the panes: one pane giving way to the other in the
// one-pane layout, and the list sliding out of or into the two-pane layout.
// A slide still running when another is asked for ends first, so the panes
// always end as the last request wants.
#include "app/QuillaryAppDelegate.h"
#include "app/editor/NoteEditor.h"
#include "app/list/NoteList.h"
#include "app/window/NoteWindow.h"

#include "platform/ui/Animation.h"

#include <QScrollBar>

namespace {

// Each slide lasts SlideMs. PaneMargin is added to a pane's width when it is moved aside, so it
// ends fully past the edge with a gap to spare.
constexpr int SlideMs = 250;
constexpr int PaneMargin = 13;

// Scroll bars are turned off during a slide and set back to as-needed once it ends.
void setScrollersShown(QAbstractScrollArea* area, bool shown)
{
    area->setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

} // namespace

// Callers run this before they read or set pane frames, so a slide still running cannot move the
// panes after they do.
void QuillaryAppDelegate::finishPaneAnimation()
{
    if (m_paneAnimation && m_paneAnimation->isRunning())
        m_paneAnimation->finish();
}

// m_animatingPanes stays true until the completion has run, so the completion still sees a slide
// under way. m_paneAnimation always points at the latest group, which is parented to this object.
void QuillaryAppDelegate::startPaneAnimation(
    std::function<void(platform::animation::AnimationGroup&)> animate, std::function<void()> completion)
{
    m_animatingPanes = true;
    auto* group = new platform::animation::AnimationGroup(SlideMs, platform::animation::defaultCurve(), this);
    m_paneAnimation = group;
    animate(*group);
    group->start([this, completion = std::move(completion)] {
        completion();
        m_animatingPanes = false;
    });
}

// There are four cases: the incoming pane already shows; neither pane shows; the outgoing pane
// shows and the change is animated; or it shows and the change is immediate.
void QuillaryAppDelegate::showSinglePaneShowingDetails(bool showEditor, bool animated)
{
    if (!m_window)
        return;
    // A slide still under way ends first, so this one starts from the pane
    // the user last asked for and its completion cannot undo this one.
    finishPaneAnimation();
    QWidget* const list = m_window->sidebarView();
    QWidget* const editor = m_window->textView();
    QWidget* const incoming = showEditor ? editor : list;
    QWidget* const outgoing = showEditor ? list : editor;
    // The wanted pane is already up, so only the other one is hidden. Its alpha goes back to 1 so
    // it appears whole when it is shown later.
    if (incoming->isVisibleTo(m_window)) {
        outgoing->hide();
        platform::animation::setWidgetAlpha(outgoing, 1);
    } else if (!outgoing->isVisibleTo(m_window)) {
        platform::animation::setWidgetAlpha(incoming, 1);
        incoming->show();
    } else if (animated) {
        const QRect editorFrame = editor->geometry();
        const QRect listFrame = list->geometry();
        const QRect editorAside = editorFrame.translated(editorFrame.width() + PaneMargin, 0);
        const QRect listAside = listFrame.translated(-(listFrame.width() + PaneMargin), 0);
        // This is the scroll area of the pane that is leaving; its scroll bar is hidden during the
        // slide.
        QAbstractScrollArea* const quieted =
            showEditor ? static_cast<QAbstractScrollArea*>(m_window->tableView()) : m_window->textView();
        setScrollersShown(quieted, false);
        incoming->setGeometry(showEditor ? editorAside : listAside);
        incoming->show();
        m_window->beginSlide();
        platform::animation::setWidgetAlpha(incoming, 0);
        startPaneAnimation(
            [=](platform::animation::AnimationGroup& group) {
                group.animateGeometry(incoming, showEditor ? editorFrame : listFrame);
                group.animateAlpha(incoming, 1);
                group.animateGeometry(outgoing, showEditor ? listAside : editorAside);
                group.animateAlpha(outgoing, 0);
            },
            [=, this] {
                if (!m_window)
                    return;
                m_window->endSlide();
                editor->setGeometry(editorFrame);
                list->setGeometry(listFrame);
                platform::animation::setWidgetAlpha(incoming, 1);
                incoming->show();
                outgoing->hide();
                platform::animation::setWidgetAlpha(outgoing, 1);
                setScrollersShown(quieted, true);
                updateDividersAfterDelay();
                m_noteList->updateStatus();
                m_noteList->displayStatus();
            });
    } else {
        platform::animation::setWidgetAlpha(incoming, 1);
        incoming->show();
        outgoing->hide();
        if (!showEditor && m_window->isVisible())
            m_window->tableView()->setFocus();
    }
}

void QuillaryAppDelegate::hideSidebarWithAnimation()
{
    if (!m_window)
        return;
    finishPaneAnimation();
    QWidget* const list = m_window->sidebarView();
    QWidget* const editor = m_window->textView();
    const QRect editorFrame = editor->geometry();
    const QRect listFrame = list->geometry();
    // For example, a list 250 wide moves both panes 263 to the left.
    const int shift = listFrame.width() + PaneMargin;
    // The layout being entered: a request during the slide sees one pane.
    setPanes(false, m_fitsTwoPane);
    setScrollersShown(m_window->tableView(), false);
    setScrollersShown(m_window->textView(), false);
    m_window->beginSlide();
    startPaneAnimation(
        [=](platform::animation::AnimationGroup& group) {
            group.animateGeometry(editor, editorFrame.translated(-shift, 0));
            group.animateGeometry(list, listFrame.translated(-shift, 0));
            group.animateAlpha(list, 0);
        },
        [this] {
            if (!m_window)
                return;
            m_window->endSlide();
            // This lays the panes out again for the one-pane layout the slide has entered.
            adjustWindowContent();
            updateDividersAfterDelay();
            setScrollersShown(m_window->tableView(), true);
            setScrollersShown(m_window->textView(), true);
        });
}

void QuillaryAppDelegate::showSidebarWithAnimation()
{
    if (!m_window)
        return;
    finishPaneAnimation();
    // This lays out the two-pane frames first. If the window still ends up with one pane, there is
    // nothing to slide in.
    adjustWindowContent();
    if (!m_twoPane)
        return;
    QWidget* const list = m_window->sidebarView();
    QWidget* const editor = m_window->textView();
    const QRect editorFrame = editor->geometry();
    const QRect listFrame = list->geometry();
    const int shift = listFrame.width() + PaneMargin;
    setScrollersShown(m_window->tableView(), false);
    setScrollersShown(m_window->textView(), false);
    m_window->beginSlide();
    // Both panes jump left by the list's width plus the margin, then slide back to their laid-out
    // frames while the list fades in.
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
            if (!m_window)
                return;
            m_window->endSlide();
            updateDividersAfterDelay();
            setScrollersShown(m_window->tableView(), true);
            setScrollersShown(m_window->textView(), true);
        });
}
