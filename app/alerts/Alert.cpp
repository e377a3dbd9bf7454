#include "app/alerts/Alert.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/ModalPanels.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRRunOnMainThread.h"

#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr int FatalExitStatus = 1;

AlertResponder* currentResponder = nullptr;

int indexOf(const QList<QAbstractButton*>& buttons, QAbstractButton* clicked)
{
    const qsizetype index = buttons.indexOf(clicked);
    return index < 0 ? Alert::NoButton : int(index);
}

// The longest line shown: a name or path longer than this is cut in its
// middle, where its folder and its extension stay readable.
constexpr int MaximumLineLength = 200;

// As much of `text` as `height` pixels show in `font` at the narrowest
// width a box takes: the lines that fit, and an ellipsis for the rest. Texts from outside can be anything
// (thousands of lines, a name of thousands of characters); laying all of that out takes seconds and gives a
// box taller than the screen, with its buttons out of reach.
QString fitted(const QString& text, const QFont& font, int width, int height)
{
    const QFontMetrics metrics(font);
    const int rowsAvailable = std::max(2, height / std::max(1, metrics.lineSpacing()));
    QStringList shown;
    int rows = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.size() > MaximumLineLength) {
            // Never between the two halves of a character.
            qsizetype head = MaximumLineLength / 2 - 1, tail = MaximumLineLength / 2;
            if (line.at(head - 1).isHighSurrogate())
                --head;
            if (line.at(line.size() - tail).isLowSurrogate())
                --tail;
            line = line.left(head) + QChar(0x2026) + line.right(tail);
        }
        const int lineRows = 1 + metrics.horizontalAdvance(line) / std::max(1, width);
        // The last row left is kept for the ellipsis, unless this is the last line.
        const bool last = i == lines.size() - 1;
        if (rows + lineRows > rowsAvailable - (last ? 0 : 1)) {
            shown << QString(QChar(0x2026));
            break;
        }
        rows += lineRows;
        shown << line;
    }
    return shown.join(QLatin1Char('\n'));
}

// Every text of an alert is plain text: names, paths, server messages and
// note titles come from outside, and markup in them (a link, an image of any
// size, entities) must show as the characters it is. And a box always fits
// the screen it shows on.
void showPlainAndFitting(QMessageBox* box, const QString& text, const QString& informativeText,
                         QWidget* parent)
{
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // The narrowest a message box makes its text (wider ones wrap less).
    const int width = std::min(available.width() / 2, 500);
    const int textHeight = available.height() / 5;
    const int informativeHeight = available.height() * 2 / 5;
    box->setTextFormat(Qt::PlainText);
    box->setText(fitted(text, box->font(), width, textHeight));
    if (!informativeText.isEmpty())
        box->setInformativeText(fitted(informativeText, box->font(), width, informativeHeight));
    // The box's own labels, which it gives no other way to reach.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setMaximumHeight(textHeight);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setMaximumHeight(informativeHeight);
    }
}

} // namespace

Alert::Alert(QMessageBox::Icon icon, QString text, QString informativeText)
    : m_icon(icon), m_text(std::move(text)), m_informativeText(std::move(informativeText))
{
}

Alert Alert::fromError(const platform::Error& error)
{
    // What went wrong, with which file, and what to do: the user needs all
    // of it to choose (a newer version wants an update, not a reinstall), so
    // none of it waits behind the details.
    QStringList parts;
    const QString reason = error.userInfo.value(QStringLiteral("NSLocalizedFailureReason")).toString();
    if (!reason.isEmpty())
        parts << reason;
    const QString path = error.userInfo.value(QStringLiteral("NSFilePath")).toString();
    if (!path.isEmpty())
        parts << QVRLocalizedString(QStringLiteral("File: %1")).arg(QDir::toNativeSeparators(path));
    if (!error.recoverySuggestion.isEmpty())
        parts << error.recoverySuggestion;
    return Alert(QMessageBox::Information, error.localizedDescription, parts.join(QStringLiteral("\n\n")));
}

QString Alert::listed(const QStringList& items, int shown)
{
    if (items.size() <= shown + 1)
        return items.join(QLatin1Char('\n'));
    return (items.mid(0, shown)
            << QVRLocalizedString(QStringLiteral("and %1 more")).arg(items.size() - shown))
        .join(QLatin1Char('\n'));
}

int Alert::addButton(const QString& title, QMessageBox::ButtonRole role)
{
    m_buttons.append({title, role});
    return int(m_buttons.size()) - 1;
}

int Alert::buttonTitled(const QString& title) const
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons.at(i).title == title)
            return i;
    }
    return NoButton;
}

QMessageBox* Alert::makeBox(QWidget* parent, QList<QAbstractButton*>& buttons) const
{
    auto* box = new QMessageBox(m_icon, m_windowTitle, QString(),
                                m_buttons.isEmpty() ? QMessageBox::Ok : QMessageBox::NoButton, parent);
    box->setObjectName(m_name);
    showPlainAndFitting(box, m_text, m_informativeText, parent);
    if (!m_detailedText.isEmpty())
        box->setDetailedText(m_detailedText);
    for (const Button& button : m_buttons) {
        QPushButton* push = box->addButton(button.title, button.role);
        if (button.role == QMessageBox::DestructiveRole)
            push->setAutoDefault(false);
        buttons << push;
    }
    if (buttons.isEmpty())
        buttons = box->buttons();
    if (m_defaultButton >= 0 && m_defaultButton < buttons.size())
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons.at(m_defaultButton)));
    if (m_escapeButton >= 0 && m_escapeButton < buttons.size())
        box->setEscapeButton(buttons.at(m_escapeButton));
    return box;
}

int Alert::run(QWidget* parent) const
{
    if (currentResponder)
        return currentResponder->respond(*this);
    QList<QAbstractButton*> buttons;
    const std::unique_ptr<QMessageBox> box(makeBox(parent, buttons));
    if (!platform::ModalPanels::run(*box))
        return NoButton;
    return indexOf(buttons, box->clickedButton());
}

void Alert::open(QWidget* parent, std::function<void(int)> done) const
{
    if (currentResponder) {
        const int chosen = currentResponder->respond(*this);
        if (done)
            done(chosen);
        return;
    }
    if (platform::ModalPanels::ending())
        return;
    QList<QAbstractButton*> buttons;
    QMessageBox* box = makeBox(parent, buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)] {
        if (done && !platform::ModalPanels::ending())
            done(indexOf(buttons, box->clickedButton()));
    });
    box->open();
}

void Alert::showError(const std::optional<platform::Error>& error, const QString& url, bool fatal)
{
    if (!error)
        return;
    QVRRunOnMainThread([error = *error, url, fatal] {
        Alert alert = fromError(error);
        alert.setDefaultButton(
            alert.addButton(QVRLocalizedString(QStringLiteral("OK")), QMessageBox::AcceptRole));
        const int visit = url.isNull() ? NoButton
                                       : alert.addButton(QVRLocalizedString(QStringLiteral("Visit Site")),
                                                         QMessageBox::ActionRole);
        const int chosen = alert.run();
        if (visit != NoButton && chosen == visit)
            QDesktopServices::openUrl(QUrl(url));
        if (fatal) {
            // Past the application's end, where held-back settings are written.
            platform::UserDefaults::synchronizeAll();
            std::exit(FatalExitStatus);
        }
    });
}

AlertResponder::AlertResponder(Answer answer) : m_answer(std::move(answer)), m_previous(currentResponder)
{
    currentResponder = this;
}

AlertResponder::~AlertResponder()
{
    currentResponder = m_previous;
}

AlertResponder::Answer AlertResponder::choosing(const QString& title)
{
    return [title](const Alert& alert) { return alert.buttonTitled(title); };
}

QStringList AlertResponder::texts() const
{
    QStringList texts;
    for (const Alert& alert : shown)
        texts << alert.text();
    return texts;
}

int AlertResponder::respond(const Alert& alert)
{
    shown << alert;
    if (m_answer)
        return m_answer(alert);
    return alert.defaultButton() != Alert::NoButton ? alert.defaultButton() : 0;
}
