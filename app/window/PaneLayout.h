#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <functional>

class NoteSession;
class NoteWindow;
class QAbstractScrollArea;
class QVRSyncManager;

namespace platform {
class UndoManager;
class UserDefaults;
namespace animation {
class AnimationGroup;
}
} // namespace platform

// The pane layout of the main window: two panes side by side on a wide
// window, one at a time on a narrow one, the slides between them, moving
// between list and editor, and the three divider lines, each shown only
// while content is scrolled under it. A slide still running when another is
// asked for ends first, so the panes always end as the last request wants.
// Main thread only.
class PaneLayout : public QObject
{
    Q_OBJECT

public:
    // Whether the note is saved before the editor gives way, and whether a
    // sync follows.
    enum class SaveNote
    {
        No,
        Yes,
    };
    enum class Sync
    {
        No,
        Yes,
    };
    // Whether the editor takes the keyboard focus as it shows.
    enum class Focus
    {
        Kept,
        Editor,
    };
    // Whether a pane that comes slides in or is there at once.
    enum class Slide
    {
        AtOnce,
        Animated,
    };

    // The window, the session, the undo manager and the settings outlive this
    // object. `listFiltered` says whether a search filters the list.
    PaneLayout(NoteWindow& window, NoteSession& session, platform::UndoManager& undoManager,
               platform::UserDefaults& defaults, QVRSyncManager* syncManager,
               std::function<bool()> listFiltered, QObject* parent = nullptr);
    ~PaneLayout() override;

    void adjustWindowContent();
    bool twoPane() const { return m_twoPane; }
    // The note was open in the editor when the last run ended.
    bool noteIsOpen() const { return m_noteIsOpen; }
    bool detailShowing() const;
    void setNoteIsOpen(bool open);
    void activateDetailAndFocus(Focus focus, Slide slide);
    void hideDetails(SaveNote save, Sync sync);
    void updateViews();
    bool updateDetailView();
    void newNote();
    void newNoteWithoutSaving();
    void toggleListView();
    // Moving to the list and away from it (the window's swipes).
    void showListView();
    void hideListView();
    void statusButtonClicked();
    // The size that shows the whole note and list, for zooming the window.
    QSize idealSizeForZoom() const;

    void showSinglePaneShowingDetails(bool showEditor, Slide slide);
    void showSidebarWithAnimation();
    void hideSidebarWithAnimation();
    bool animatingPanes() const { return m_animatingPanes; }
    // Ends a running slide at once, completion included (tests; a new slide).
    void finishPaneAnimation();

    // The divider lines show only while content is scrolled under them.
    void observeScrolling();
    void updateDividersAnimated(bool animated = true);
    void updateDividersAfterDelay();
    void updateDividersPeriodically();
    bool topDividerHiddenForScrollView(const QAbstractScrollArea* scrollView) const;
    bool bottomDividerHiddenForScrollView(const QAbstractScrollArea* scrollView) const;
    bool searchDividerHidden() const;

    // What the layout follows of the others: the search bar showing, the
    // editor's text size.
    void setSearchShowing(bool showing) { m_searchShowing = showing; }
    void setTextSize(int size) { m_textSize = size; }

signals:
    // The panes stand side by side or not; the window may be wide enough.
    void panesChanged(bool twoPane, bool fitsTwoPane);
    // The status line's text is to be worked out again; redrawn at once.
    void statusOutdated();
    void statusRedrawNeeded();
    // The status button closes the search bar.
    void searchHideRequested();

private:
    void setPanes(bool twoPane, bool fitsTwoPane);
    void startPaneAnimation(std::function<void(platform::animation::AnimationGroup&)> animate,
                            std::function<void()> completion);
    bool searchFieldVisible() const;

    NoteWindow& m_window;
    NoteSession& m_session;
    platform::UndoManager& m_undoManager;
    platform::UserDefaults& m_defaults;
    QVRSyncManager* m_syncManager;
    std::function<bool()> m_listFiltered;
    bool m_noteIsOpen = false;
    bool m_twoPane = true;
    bool m_fitsTwoPane = true;
    bool m_wantsTwoPane = true;
    bool m_searchShowing = false;
    int m_textSize = 12;
    QPointer<platform::animation::AnimationGroup> m_paneAnimation;
    bool m_animatingPanes = false;
    QTimer m_dividerTimer;
    bool m_dividerTimerActive = false;
};
