#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class NoteWindow;
class QVRObjectController;
class QVRSearchField;
class SearchFilter;

namespace platform {
class ManagedObjectContext;
class UserDefaults;
} // namespace platform

// Search over the notes and the history of deleted notes: the search bar's
// state, the filter that folds the notes' texts and its list controller.
// What the list and the panes do about a search goes out as signals. Main
// thread only.
class SearchController : public QObject
{
    Q_OBJECT

public:
    // The filter's predicate text and its bound words.
    struct SearchQuery
    {
        QString format;
        QVariantList arguments;
    };
    // `cutoff` (seconds since 1970) counts only for a positive `historyDays`.
    static SearchQuery searchQuery(const QString& text, qint64 historyDays, double cutoff);

    // `notes` gives the list's controller, `context` the store's main-queue
    // context (both null once the store is closed). The window and the
    // defaults outlive this object.
    SearchController(NoteWindow& window, platform::UserDefaults& defaults,
                     std::function<QVRObjectController*()> notes,
                     std::function<platform::ManagedObjectContext*()> context, QObject* parent = nullptr);
    ~SearchController() override;

    void toggleSearch();
    void hideSearch();
    void startSearchWithText(const QString& text);
    // Filters the list by the field's text.
    void updateSearch();
    bool searchFieldVisible() const;
    bool searchShowing() const { return m_searchShowing; }
    bool animatingSearch() const { return m_animatingSearch; }
    QVRSearchField* searchField() const;
    // prepareSearch() a moment later, unless a search is showing by then:
    // after start, after a search and after another process's save, so that
    // the search list is ready before the bar opens.
    void prepareSearchWhenIdle();
    // The notes' texts changed in the store: the filter folds them anew.
    void forgetFoldedTexts();

signals:
    // The bar lives in the sidebar, which is not showing: the editor alone
    // is to give way to the list (the search opens a moment later).
    void sidebarNeeded();
    // The list's filter changed: its rows are to be read again.
    void filterChanged();
    // The bar opens or closes.
    void shownChanged(bool shown);
    // A key changed the search, or the bar opened for one: work in the
    // background over the file is to wait, since its commits would make the
    // index forget what it looked up for the last key.
    void typing();

private:
    SearchFilter& searchFilterFor(QVRObjectController* controller);
    void prepareSearch();
    static constexpr int SearchPreparedAfterMs = 1000;
    void setSearchQuery(const QString& text);

    NoteWindow& m_window;
    platform::UserDefaults& m_defaults;
    std::function<QVRObjectController*()> m_notes;
    std::function<platform::ManagedObjectContext*()> m_context;
    bool m_searchShowing = false;
    bool m_animatingSearch = false;
    // The user left the field by a key (Return to the note, Down to the
    // list) while the bar slid in: its end leaves the focus where they went.
    bool m_leftFieldWhileSliding = false;
    // Search speed: the folded texts of the current list controller's notes.
    std::shared_ptr<SearchFilter> m_searchFilter;
    QPointer<QVRObjectController> m_searchFilterController;
    bool m_preparingSearch = false;
};
