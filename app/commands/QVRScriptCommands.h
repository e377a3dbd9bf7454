#pragma once

#include "platform/shell/ScriptingHandler.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

class NoteSession;

// The two commands scripts send over the session bus. Their arguments come
// under "" (the note's uuid), "text" and "date". They act on the given open
// note's session; without one they do nothing.
class QVRSaveNoteScriptCommand
{
public:
    QVRSaveNoteScriptCommand(QVariantMap arguments, NoteSession* session);

    // Whether a note was saved (and written to the store). A uuid that is
    // not valid becomes a new note; a date that is neither seconds nor a
    // date is now. A missing text, or one that is not a string, saves
    // nothing: handed on as "no text", it would delete the note the uuid
    // names.
    bool performDefaultImplementation();

private:
    QVariantMap m_arguments;
    NoteSession* m_session;
};

class QVRDeleteNoteScriptCommand
{
public:
    QVRDeleteNoteScriptCommand(QVariantMap arguments, NoteSession* session);

    // Deletes the note the uuid names, when there is one. A missing or invalid
    // uuid sets the script error -1703 instead; a delete the store could not
    // write sets -10000 with the store's reason.
    void performDefaultImplementation();

    int scriptErrorNumber() const { return m_scriptErrorNumber; }
    QString scriptErrorString() const { return m_scriptErrorString; }
    // The error was the store's, not the arguments'.
    bool notSaved() const { return m_scriptErrorNumber == NotSavedError; }

    static constexpr int InvalidUUIDError = -1703;
    static constexpr int NotSavedError = -10000;

private:
    QVariantMap m_arguments;
    NoteSession* m_session;
    int m_scriptErrorNumber = 0;
    QString m_scriptErrorString;
};

// Runs the commands for the application's bus object.
class QVRScriptingHandler : public platform::ScriptingHandler
{
public:
    explicit QVRScriptingHandler(NoteSession* session) : m_session(session) {}
    bool saveNote(const QVariantMap& item) override;
    bool deleteNote(const QString& uuid, QString* failure = nullptr) override;

private:
    NoteSession* m_session;
};
