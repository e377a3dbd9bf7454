// The three divider lines: each shows only while content is scrolled under
// it, and fades in and out.
#include "app/QuillaryAppDelegate.h"
#include "app/editor/QVRLinkTextView.h"
#include "app/window/NoteWindow.h"
#include "app/window/QVRDividerView.h"

#include <QScrollBar>

#include <cmath>

namespace {

// Room above the editor's text (its inset) and above a list's first row.
constexpr int TextInset = 9;

// Sets the alpha only when it is more than a small tolerance away from 0 or 1, so a divider
// already at its target does not start a new fade; for example, an alpha of 0.99995 with a target
// of 1 is left alone.
void fadeDivider(QVRDividerView* divider, bool hidden, bool animated)
{
    const qreal target = hidden ? 0 : 1;
    if (std::abs(divider->alpha() - target) >= 0.0001)
        divider->setAlpha(target, animated);
}

} // namespace

// The timer is set up before the window check, so the throttled update can still start it when
// there is no window. Range changes come from both panes, but value changes only from the list;
// the editor reports its own scrolling through its scrolled signal.
void QuillaryAppDelegate::observeScrolling()
{
    m_dividerTimer.setSingleShot(true);
    m_dividerTimer.setInterval(300);
    connect(&m_dividerTimer, &QTimer::timeout, this, [this] { updateDividersAnimated(true); });
    if (!m_window)
        return;
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(m_window->tableView()),
                                      static_cast<QAbstractScrollArea*>(textView())}) {
        connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                &QuillaryAppDelegate::updateDividersPeriodically);
    }
    connect(m_window->tableView()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &QuillaryAppDelegate::updateDividersPeriodically);
    connect(textView(), &QVRLinkTextView::scrolled, this, &QuillaryAppDelegate::updateDividersPeriodically);
}

// The line shows once the scroll value reaches the inset plus one: 1 for the list, 10 for the
// editor. For example, an editor scrolled by 9 keeps it hidden, because 10 > 9; at 10 it shows.
// While search shows, the list never shows it.
bool QuillaryAppDelegate::topDividerHiddenForScrollView(const QAbstractScrollArea* scrollView) const
{
    const bool isList = m_window && scrollView == m_window->tableView();
    if (isList && m_searchShowing)
        return true;
    const int inset = (isList ? 0 : TextInset) + 1;
    return inset > scrollView->verticalScrollBar()->value();
}

// The editor answers through its own check for the end of the text, and other views through their
// scroll bar.
bool QuillaryAppDelegate::bottomDividerHiddenForScrollView(const QAbstractScrollArea* scrollView) const
{
    // Everything fits, or the view is scrolled to the end.
    if (scrollView == textView())
        return textView()->showsTextEnd();
    const QScrollBar* bar = scrollView->verticalScrollBar();
    // A maximum no greater than the minimum means there is nothing to scroll.
    return bar->maximum() <= bar->minimum() || bar->value() >= bar->maximum();
}

bool QuillaryAppDelegate::searchDividerHidden() const
{
    return !m_searchShowing || !m_window || m_window->tableView()->verticalScrollBar()->value() < 0.0001;
}

// Clearing the flag lets the next scroll schedule another update. With two panes, a line hides
// only when both panes would hide it; with one pane, it follows the pane that shows.
void QuillaryAppDelegate::updateDividersAnimated(bool animated)
{
    m_dividerTimerActive = false;
    if (!m_window)
        return;
    const QAbstractScrollArea* list = m_window->tableView();
    const QAbstractScrollArea* editor = textView();
    bool topHidden;
    bool bottomHidden;
    if (m_twoPane) {
        topHidden = topDividerHiddenForScrollView(list) && topDividerHiddenForScrollView(editor);
        bottomHidden = bottomDividerHiddenForScrollView(list) && bottomDividerHiddenForScrollView(editor);
    } else {
        const QAbstractScrollArea* showing = detailShowing() ? editor : list;
        topHidden = topDividerHiddenForScrollView(showing);
        bottomHidden = bottomDividerHiddenForScrollView(showing);
    }
    fadeDivider(m_window->dividerView(), bottomHidden, animated);
    fadeDivider(m_window->dividerTopView(), topHidden, animated);
    fadeDivider(m_window->searchDividerView(), searchDividerHidden(), animated);
}

void QuillaryAppDelegate::updateDividersAfterDelay()
{
    m_dividerTimer.start();
}

// The first scroll event starts the 300 ms timer. Later events are dropped until the timeout runs
// updateDividersAnimated, which clears the flag.
void QuillaryAppDelegate::updateDividersPeriodically()
{
    // Scrolling updates the lines at most once per delay.
    if (m_dividerTimerActive)
        return;
    m_dividerTimerActive = true;
    updateDividersAfterDelay();
}
