#pragma once

#include "app/session/NoteSession.h"

#include <QObject>
#include <QString>

class QVariant;
class NoteTextView;

namespace platform {
class UndoManager;
class UserDefaults;
} // namespace platform

// The editor: puts a note's text in without it counting as typing, gives the
// text its font, size, colour, line height and natural alignment, and is the
// session's view of the editor. Owns the text size and the text checking
// setting. Main thread only.
class NoteEditor : public QObject, public NoteSession::Editor
{
    Q_OBJECT

public:
    // Where the caret goes once a text is in.
    enum class Caret
    {
        AtStart,
        Kept, // the same note again: where it was, as far as the text reaches
    };

    // The view, the session, the undo manager and the settings outlive this
    // object. Reads the text size and text checking from the settings.
    NoteEditor(NoteTextView& view, NoteSession& session, platform::UndoManager& undoManager,
               platform::UserDefaults& defaults, QObject* parent = nullptr);
    ~NoteEditor() override;

    // NoteSession::Editor
    bool isShowing() const override;
    // The text as the note keeps it, line endings included.
    QString text() const override;
    void showText(const QString& text, bool keepCaret) override;
    void forgetUndo() override;

    // The panes stand side by side: the editor shows whenever the list does.
    void setTwoPane(bool twoPane) { m_twoPane = twoPane; }
    int textSize() const { return m_textSize; }
    // The size setting changed: the note is saved and laid out again in the
    // new size. Any value that is not a positive number counts as 12; others
    // are kept within 6 to 72.
    void textSizeSettingChanged(const QVariant& value);
    void insertText(const QString& text, Caret caret);
    // Gives the editor's text its attributes again.
    void resetTextViewAttributes();
    // Greys the text out (the application is ending); not an edit.
    void showEditorDisabled();
    // Keeps the text checking setting.
    void saveSettings();
    static Qt::Alignment naturalTextAligmentForString(const QString& text);

signals:
    // The user's typing changed the open note.
    void typed();
    void textSizeChanged(int size);

private:
    // Gives the emptied editor the note font, colour, line height, tab stops
    // and the natural alignment of `text`, which is about to go in.
    void prepareEmptyTextView(const QString& text);

    NoteTextView& m_view;
    NoteSession& m_session;
    platform::UndoManager& m_undoManager;
    platform::UserDefaults& m_defaults;
    int m_textSize = 12;
    qint64 m_textCheckingTypes = 0;
    Qt::Alignment m_naturalTextAlignment = Qt::AlignLeft;
    bool m_twoPane = true;
};
