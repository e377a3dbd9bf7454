#include "app/editor/NoteEditor.h"
#include "app/editor/QVRLinkTextView.h"
#include "app/window/NSColorAdditions.h"
#include "app/window/NoteWindow.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/UndoManager.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRUtilities.h"

#include <QLocale>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace {

// The link bit of the "Text Checking Types" setting.
constexpr qint64 LinkCheckingType = 0x20;

// Right-to-left when letters of right-to-left scripts outnumber the others
// in the text's first 500 characters.
bool guessRightToLeft(const QString& text)
{
    int rightToLeft = 0;
    int leftToRight = 0;
    const QStringView prefix = QStringView(text).left(500);
    for (QChar c : prefix) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
            ++rightToLeft;
            break;
        case QChar::DirL:
            ++leftToRight;
            break;
        default:
            break;
        }
    }
    return rightToLeft > leftToRight;
}

// Every line of the text ends in CR LF, as text written on Windows does.
bool usesCrLfLineEndings(const QString& text)
{
    const qsizetype pairs = text.count(QStringLiteral("\r\n"));
    return pairs > 0 && text.count(QLatin1Char('\n')) == pairs;
}

// The text size from the settings: a value that is not a number, or is 0 or
// less, counts as 12; others are kept within 6 to 72.
int clampedTextSize(const QVariant& value)
{
    bool ok = false;
    const double size = value.toDouble(&ok);
    if (!ok || !(size > 0) || value.typeId() == QMetaType::QString)
        return 12;
    return int(std::clamp(size, 6.0, 72.0));
}

} // namespace

NoteEditor::NoteEditor(NoteTextView& view, NoteSession& session, platform::UndoManager& undoManager,
                       platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_view(view), m_session(session), m_undoManager(undoManager), m_defaults(defaults),
      m_textSize(clampedTextSize(defaults.object(QVRDefaultsKeys::TextSize))),
      m_textCheckingTypes(QVRDefaultsKeys::value(defaults, QVRDefaultsKeys::TextCheckingTypes))
{
    connect(&m_view, &NoteTextView::textEdited, this, [this] {
        if (m_session.editorTextChanged())
            emit typed();
    });
    connect(&m_view, &NoteTextView::editingEnded, this, [this] { m_session.editorEditingEnded(); });
}

NoteEditor::~NoteEditor() = default;

bool NoteEditor::isShowing() const
{
    return m_twoPane || m_view.isVisibleTo(m_view.window());
}

QString NoteEditor::text() const
{
    return m_view.exactText();
}

void NoteEditor::showText(const QString& text, bool keepCaret)
{
    insertText(text, keepCaret ? Caret::Kept : Caret::AtStart);
    forgetUndo();
}

void NoteEditor::forgetUndo()
{
    m_undoManager.removeAllActionsWithTarget(m_view.document());
}

void NoteEditor::textSizeSettingChanged(const QVariant& value)
{
    m_session.saveCurrentNote();
    m_textSize = clampedTextSize(value);
    insertText(text(), Caret::Kept);
    forgetUndo();
    emit textSizeChanged(m_textSize);
}

void NoteEditor::saveSettings()
{
    QVRDefaultsKeys::set(m_defaults, QVRDefaultsKeys::TextCheckingTypes, m_textCheckingTypes);
}

Qt::Alignment NoteEditor::naturalTextAligmentForString(const QString& text)
{
    bool rightToLeft;
    if (!QVRUtilities::hasValue(text))
        rightToLeft = QLocale(QLocale::system().uiLanguages().value(0)).textDirection() == Qt::RightToLeft;
    else
        rightToLeft = guessRightToLeft(text);
    return (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}

void NoteEditor::resetTextViewAttributes()
{
    // The attributes are given to the text as it goes in, never paragraph by
    // paragraph afterwards: that pass took seconds on a note of a few MB.
    insertText(text(), Caret::Kept);
}

void NoteEditor::prepareEmptyTextView(const QString& text)
{
    QVRLinkTextView* editor = &m_view;
    QTextDocument* document = editor->document();
    m_naturalTextAlignment = naturalTextAligmentForString(text);

    const QFont font = NoteWindow::noteFont(m_textSize);
    document->setDefaultFont(font);
    editor->setTabStopDistance(std::round((m_textSize - 11) * 3.0 + 37.0));
    // The view lays paragraphs out with the document's options.
    QTextOption options = document->defaultTextOption();
    if (options.alignment() != m_naturalTextAlignment) {
        options.setAlignment(m_naturalTextAlignment);
        document->setDefaultTextOption(options);
    }

    QTextCharFormat characters;
    characters.setFont(font);
    characters.setForeground(NSColorAdditions::darkerNoteTextColor());
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
    paragraph.setAlignment(m_naturalTextAlignment);
    // Every paragraph inserted after this one, loaded or typed, takes its
    // formats over from it.
    QTextCursor first(document);
    first.setBlockFormat(paragraph);
    first.setBlockCharFormat(characters);
    first.setCharFormat(characters);
    editor->setCurrentCharFormat(characters);
}

void NoteEditor::insertText(const QString& text, Caret caret)
{
    QVRLinkTextView* editor = &m_view;
    const auto notTyping = m_session.ignoreTextChanges();
    const int location = caret == Caret::Kept ? editor->textCursor().selectionStart() : -1;
    // Of the detectors the settings may enable, links are the one found here;
    // they are drawn, never written into the text.
    const bool detectsLinks = m_textCheckingTypes & LinkCheckingType;
    editor->clear();
    editor->setDetectsLinks(detectsLinks);
    // A note whose lines all end in CR LF gets them back, and new lines get
    // them too, so that editing one word does not rewrite every line ending.
    editor->setLineEnding(usesCrLfLineEndings(text) ? QStringLiteral("\r\n") : QStringLiteral("\n"));

    // Attributes and loading are not edits: they stay out of the undo history.
    QTextDocument* document = editor->document();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    prepareEmptyTextView(text);
    // One edit: the layout hears of the whole text once, not of each of its
    // paragraphs.
    QTextCursor end(document);
    editor->insertExactText(end, text);
    document->setUndoRedoEnabled(undo);
    document->setModified(false);

    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(location >= 0 && location <= document->characterCount() - 1 ? location : 0);
    editor->setTextCursor(cursor);
}

void NoteEditor::showEditorDisabled()
{
    QVRLinkTextView* editor = &m_view;
    // Recolouring is not typing: the note is not marked unsaved for it and
    // the undo history does not grow.
    const auto notTyping = m_session.ignoreTextChanges();
    QTextDocument* document = editor->document();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    QTextCharFormat colour;
    colour.setForeground(NSColorAdditions::archivedNoteTextColor());
    QTextCursor all(document);
    all.select(QTextCursor::Document);
    all.mergeCharFormat(colour);
    document->setUndoRedoEnabled(undo);
}
