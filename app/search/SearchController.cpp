#include "app/search/SearchController.h"
#include "app/search/QVRSearchBar.h"
#include "app/search/QVRSearchField.h"
#include "app/search/SearchFilter.h"
#include "app/window/NoteWindow.h"

#include "platform/core/Memory.h"
#include "platform/core/UserDefaults.h"
#include "store/QVRDateFormatter.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRObjectController.h"
#include "store/QVRUtilities.h"

#include <QLocale>
#include <QTimer>

#include <cmath>

SearchController::SearchQuery SearchController::searchQuery(const QString& text, qint64 historyDays,
                                                            double cutoff)
{
    SearchQuery query;
    QStringList terms;
    // Two separators in a row make an empty word; it matches every text.
    for (const QString& word : QVRUtilities::searchWords(text)) {
        terms << QStringLiteral("(text contains[cd] %@)");
        query.arguments << word;
    }
    const QString textCondition = terms.join(QStringLiteral(" AND "));
    // Live notes are found whatever their removed flag; of the history, the
    // notes not removed from it, and with a cut-off only the recent ones (0
    // and every negative value keep history for good, as pruning does).
    const QString history = historyDays <= 0
                                ? QStringLiteral("archived == NO OR removed == NO")
                                : QStringLiteral("archived == NO OR (removed == NO AND modified > %1)")
                                      .arg(QLocale::c().toString(cutoff, 'f', 6));
    query.format =
        textCondition.isEmpty() ? history : QStringLiteral("(%1) AND (%2)").arg(history, textCondition);
    return query;
}

SearchController::SearchController(NoteWindow& window, platform::UserDefaults& defaults,
                                   std::function<QVRObjectController*()> notes,
                                   std::function<platform::ManagedObjectContext*()> context, QObject* parent)
    : QObject(parent), m_window(window), m_defaults(defaults), m_notes(std::move(notes)),
      m_context(std::move(context))
{
    QVRSearchField* field = m_window.searchField();
    connect(field, &QLineEdit::textEdited, this, [this] { updateSearch(); });
    connect(field, &QVRSearchField::escapePressedWhenEmpty, this, &SearchController::hideSearch);
    connect(field, &QVRSearchField::downPressed, this, [this] {
        m_leftFieldWhileSliding = m_animatingSearch;
        m_window.tableView()->setFocus();
    });
    connect(field, &QVRSearchField::returnPressedInField, this,
            [this] { m_leftFieldWhileSliding = m_animatingSearch; });
}

SearchController::~SearchController() = default;

QVRSearchField* SearchController::searchField() const
{
    return m_window.searchField();
}

bool SearchController::searchFieldVisible() const
{
    return m_searchShowing && m_window.sidebarView()->isVisibleTo(&m_window);
}

void SearchController::toggleSearch()
{
    if (!m_window.sidebarView()->isVisibleTo(&m_window)) {
        emit sidebarNeeded();
        QTimer::singleShot(300, this, [this] { toggleSearch(); });
        return;
    }
    m_window.tableView()->scrollToTop();
    if (m_searchShowing) {
        if (searchField()->hasFocus())
            hideSearch();
        else
            searchField()->setFocus();
        return;
    }
    m_searchShowing = true;
    emit shownChanged(true);
    // The first key comes next: the file stays as the search is prepared.
    emit typing();
    m_animatingSearch = true;
    m_window.searchView()->show();
    // Keys typed while the bar slides in belong to the search, not the note.
    searchField()->setFocus();
    m_leftFieldWhileSliding = false;
    m_window.searchView()->setShown(true, [this] {
        // A menu closing gives the focus back to where it was before; keys
        // the user typed to move on keep it where they took it.
        if (!m_leftFieldWhileSliding)
            searchField()->setFocus();
        m_animatingSearch = false;
    });
    prepareSearch();
}

void SearchController::hideSearch()
{
    if (!m_searchShowing)
        return;
    m_window.tableView()->setFocus();
    searchField()->setText(QString());
    updateSearch();
    m_searchShowing = false;
    emit shownChanged(false);
    m_animatingSearch = true;
    m_window.searchView()->setShown(false, [this] {
        // Shown again while sliding out: the bar stays.
        if (!m_searchShowing)
            m_window.searchView()->hide();
        m_animatingSearch = false;
    });
    // The search dropped its list: the next one's is made ahead again.
    prepareSearchWhenIdle();
}

void SearchController::startSearchWithText(const QString& text)
{
    if (!m_searchShowing || !m_window.sidebarView()->isVisibleTo(&m_window))
        toggleSearch();
    if (!text.isEmpty()) {
        searchField()->setText(text);
        updateSearch();
    } else {
        searchField()->setFocus();
    }
}

SearchFilter& SearchController::searchFilterFor(QVRObjectController* controller)
{
    // A new list controller holds objects loaded afresh: fold them anew.
    if (!m_searchFilter || m_searchFilterController != controller) {
        m_searchFilter = std::make_shared<SearchFilter>(m_context());
        m_searchFilterController = controller;
    }
    return *m_searchFilter;
}

void SearchController::setSearchQuery(const QString& text)
{
    QVRObjectController* controller = m_notes();
    const qint64 days = QVRDefaultsKeys::value(m_defaults, QVRDefaultsKeys::HistoryDays);
    QVRDateFormatter& formatter = QVRDateFormatter::sharedFormatter();
    // The cut-off moves on by whole minutes, so that the history it gives
    // is looked up once for a query being typed rather than at every key.
    const double cutoff =
        days > 0 ? std::floor(QVRDateFormatter::dateDaysAgo(formatter.calendar(), days) / 60) * 60 : 0;
    searchFilterFor(controller).setQuery(SearchFilter::queryForText(text, days, cutoff));
}

void SearchController::forgetFoldedTexts()
{
    if (m_searchFilter)
        m_searchFilter->forgetAll();
}

void SearchController::prepareSearchWhenIdle()
{
    QTimer::singleShot(SearchPreparedAfterMs, this, [this] {
        if (!m_searchShowing)
            prepareSearch();
    });
}

void SearchController::prepareSearch()
{
    // The first search's list is made ahead, a slice at a time between
    // events: once the program is idle, and while the bar opens and the
    // user starts typing.
    if (m_preparingSearch || !m_notes())
        return;
    m_preparingSearch = true;
    if (!searchField() || searchField()->text().isEmpty())
        setSearchQuery(QString());
    // The archived notes the search list holds are read in the background
    // meanwhile.
    if (m_searchFilter && m_searchFilterController == m_notes())
        m_notes()->readHistoryAhead(m_searchFilter->query().cutoff);
    QTimer::singleShot(0, this, [this] {
        m_preparingSearch = false;
        QVRObjectController* controller = m_notes();
        if (!controller || !m_searchFilter || m_searchFilterController != controller ||
            (searchField() && !searchField()->text().isEmpty()))
            return;
        if (m_searchFilter->prepare(controller->arrayController()->content(), 400) > 0) {
            prepareSearch();
            return;
        }
        // Then the search list itself, from which the first key picks.
        if (!controller->prepareContentFilter(
                m_searchFilter->query().cutoff, [filter = m_searchFilter] { return filter->candidateKeys(); },
                2000)) {
            prepareSearch();
            return;
        }
        // Making it freed the rows read on another thread and the copies
        // its sort made: their pages go back rather than stay with the
        // process while it waits for a search.
        platform::returnFreedMemory();
    });
}

void SearchController::updateSearch()
{
    QVRObjectController* controller = m_notes();
    if (!controller || !searchField())
        return;
    emit typing();
    const QString text = searchField()->text();
    if (text.isEmpty()) {
        controller->setFilterPredicate(nullptr);
        controller->rearrangeObjects();
    } else {
        setSearchQuery(text);
        // The index is searched while the list reads what it holds.
        if (controller->makesSearchListFirst())
            m_searchFilter->lookUpAhead();
        // Archived notes older than the history's cut-off never match: the
        // list need not hold them.
        controller->setContentFilter(
            [filter = m_searchFilter](const std::vector<platform::ManagedObject*>& content) {
                return filter->filter(content);
            },
            m_searchFilter->query().cutoff, [filter = m_searchFilter] { return filter->candidateKeys(); });
    }
    emit filterChanged();
}
