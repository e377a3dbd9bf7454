#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The files a session end that cannot wait keeps unsaved texts in, and the
// list of them that the next start tells the user of.
//
// A text goes to the first folder that takes it whole: written, synced to
// the disk and its size read back, so that a full disk or a folder that is
// not one moves it on to the next folder rather than leaving an empty file
// behind. What was kept, and how many texts could be kept nowhere, is noted
// in ".unannounced" in the first folder that takes the note, one path a line
// (a text kept nowhere is a line "lost:<name>").
//
// Everything in these folders may have been put there by someone else: the
// list is read only when it is a regular file of bounded size (never a link,
// a pipe or a device), and only regular files directly inside one of the
// folders are announced from it.
class RecoveryFiles
{
public:
    // `folders` in the order they are tried.
    explicit RecoveryFiles(QStringList folders) : m_folders(std::move(folders)) {}

    // $XDG_DATA_HOME/Quillary/Recovered, then $XDG_CACHE_HOME/Quillary/Recovered,
    // then $XDG_RUNTIME_DIR/Quillary/Recovered.
    static QStringList defaultFolders();

    const QStringList& folders() const { return m_folders; }

    // Writes `text` to "<name>-<stamp>.txt" (a count added when taken) in the
    // first folder that takes it whole; its path, or empty when none did.
    QString keep(const QString& name, const QString& stamp, const QByteArray& text) const;
    // Notes `paths` and the texts kept nowhere (`lost`) for the next start;
    // false when no folder took the note.
    bool record(const QStringList& paths, const QStringList& lost) const;

    struct Announcement
    {
        QStringList paths; // the texts kept, to be told of
        int lost = 0;      // texts that could be kept nowhere
    };
    // What the lists of every folder hold; the lists are removed.
    Announcement take() const;

    // The longest list read: far more than any number of ends leaves.
    static constexpr qint64 LongestList = 1024 * 1024;

private:
    bool isKeptFile(const QString& path) const;

    QStringList m_folders;
};
