// Search over the notes and the history of deleted notes.
#include "app/QuillaryAppDelegate.h"
#include "app/list/NoteListModel.h"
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

#include <cmath>

QuillaryAppDelegate::SearchQuery QuillaryAppDelegate::searchQuery(const QString& text, qint64 historyDays,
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

QVRSearchField* QuillaryAppDelegate::searchField() const
{
    return m_window ? m_window->searchField() : nullptr;
}

bool QuillaryAppDelegate::searchFieldVisible() const
{
    return m_searchShowing && m_window && m_window->sidebarView()->isVisibleTo(m_window);
}

void QuillaryAppDelegate::toggleSearch()
{
    if (!m_window)
        return;
    if (!m_window->sidebarView()->isVisibleTo(m_window)) {
        hideDetailsAndSave(true, false);
        QTimer::singleShot(300, this, [this] { toggleSearch(); });
        return;
    }
    m_window->tableView()->scrollToTop();
    if (m_searchShowing) {
        if (searchField()->hasFocus())
            hideSearch();
        else
            searchField()->setFocus();
        return;
    }
    m_searchShowing = true;
    m_animatingSearch = true;
    m_window->searchView()->show();
    // Keys typed while the bar slides in belong to the search, not the note.
    searchField()->setFocus();
    m_window->searchView()->setShown(true, [this] {
        searchField()->setFocus();
        m_animatingSearch = false;
    });
    prepareSearch();
}

void QuillaryAppDelegate::hideSearch()
{
    if (!m_searchShowing)
        return;
    m_window->tableView()->setFocus();
    searchField()->setText(QString());
    updateSearch();
    m_searchShowing = false;
    m_animatingSearch = true;
    m_window->searchView()->setShown(false, [this] {
        // Shown again while sliding out: the bar stays.
        if (!m_searchShowing)
            m_window->searchView()->hide();
        m_animatingSearch = false;
    });
    // The search dropped its list: the next one's is made ahead again.
    prepareSearchWhenIdle();
}

void QuillaryAppDelegate::startSearchWithText(const QString& text)
{
    if (!m_searchShowing || !m_window->sidebarView()->isVisibleTo(m_window))
        toggleSearch();
    if (!text.isEmpty()) {
        searchField()->setText(text);
        updateSearch();
    } else {
        searchField()->setFocus();
    }
}

SearchFilter& QuillaryAppDelegate::searchFilterFor(QVRObjectController* controller)
{
    // A new list controller holds objects loaded afresh: fold them anew.
    if (!m_searchFilter || m_searchFilterController != controller) {
        m_searchFilter = std::make_shared<SearchFilter>(m_dataStore ? m_dataStore->context() : nullptr);
        m_searchFilterController = controller;
    }
    return *m_searchFilter;
}

void QuillaryAppDelegate::setSearchQuery(const QString& text)
{
    QVRObjectController* controller = noteController();
    const qint64 days = QVRDefaultsKeys::value(*m_defaults, QVRDefaultsKeys::HistoryDays);
    QVRDateFormatter& formatter = QVRDateFormatter::sharedFormatter();
    // The cut-off moves on by whole minutes, so that the history it gives
    // is looked up once for a query being typed rather than at every key.
    const double cutoff =
        days > 0 ? std::floor(QVRDateFormatter::dateDaysAgo(formatter.calendar(), days) / 60) * 60 : 0;
    searchFilterFor(controller).setQuery(SearchFilter::queryForText(text, days, cutoff));
}

void QuillaryAppDelegate::prepareSearchWhenIdle()
{
    QTimer::singleShot(SearchPreparedAfterMs, this, [this] {
        if (!m_searchShowing)
            prepareSearch();
    });
}

void QuillaryAppDelegate::prepareSearch()
{
    // The first search's list is made ahead, a slice at a time between
    // events: once the program is idle, and while the bar opens and the
    // user starts typing.
    if (m_preparingSearch || !noteController())
        return;
    m_preparingSearch = true;
    if (!searchField() || searchField()->text().isEmpty())
        setSearchQuery(QString());
    // The archived notes the search list holds are read in the background
    // meanwhile.
    if (m_searchFilter && m_searchFilterController == noteController())
        noteController()->readHistoryAhead(m_searchFilter->query().cutoff);
    QTimer::singleShot(0, this, [this] {
        m_preparingSearch = false;
        QVRObjectController* controller = noteController();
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

void QuillaryAppDelegate::updateSearch()
{
    QVRObjectController* controller = noteController();
    if (!controller || !searchField())
        return;
    // Work in the background over the file waits while keys are typed: its
    // commits would make the index forget what it looked up for the last key.
    if (m_dataStore)
        m_dataStore->holdBackgroundWork();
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
    reloadList();
    if (m_listModel->rowCount() > 0) {
        selectNoteWithIndex(0, true);
        if (m_twoPane)
            activateDetailAndFocus(false, true);
    }
}
