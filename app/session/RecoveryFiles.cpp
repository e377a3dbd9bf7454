#include "app/session/RecoveryFiles.h"

#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PosixFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ListName = QStringLiteral(".unannounced");
const QString LostPrefix = QStringLiteral("lost:");
const QString SubFolder = QStringLiteral("/Quillary/Recovered");

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Written, on the disk, and as long as it should be: a buffered write on a
// full disk can report success and leave nothing.
bool syncedToSize(int fd, qint64 size)
{
    struct stat info
    {
    };
    return ::fsync(fd) == 0 && ::fstat(fd, &info) == 0 && info.st_size == size;
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool isFolder(const QString& folder)
{
    QDir().mkpath(folder);
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink();
}

// A new file holding `data` whole, or none (false).
bool writeNewFile(const QString& path, const QByteArray& data, bool* taken)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *taken = errno == EEXIST;
        if (!*taken)
            platform::log(QStringLiteral("Could not keep an unsaved note in %1: %2").arg(path, lastError()));
        return false;
    }
    bool ok = platform::writeAll(fd, data) && syncedToSize(fd, data.size());
    if (!ok)
        platform::log(QStringLiteral("Could not keep an unsaved note in %1: %2").arg(path, lastError()));
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

// Appends `data` to the list at `path`, whole or not at all.
bool appendToList(const QString& path, const QByteArray& data)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const qint64 before = ok ? qint64(info.st_size) : 0;
    ok = ok && platform::writeAll(fd, data) && syncedToSize(fd, before + data.size());
    if (!ok && S_ISREG(info.st_mode)) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, before);
    }
    return ::close(fd) == 0 && ok;
}

// The list's bytes, when it is a regular file of bounded size. Whatever
// stands under the list's name is removed: it has been told of, or is not ours.
QByteArray takeList(const QString& path)
{
    QByteArray data;
    QString why;
    // Not a link: a planted one could name any file of the user's.
    switch (
        platform::readRegularFile(path, RecoveryFiles::LongestList, platform::Links::Refuse, &data, &why)) {
    case platform::ReadOutcome::Missing:
        return {};
    case platform::ReadOutcome::Refused:
        platform::log(QStringLiteral("Ignored the list of kept notes %1: %2").arg(path, why));
        data.clear();
        break;
    case platform::ReadOutcome::Read:
        break;
    }
    ::unlink(QFile::encodeName(path).constData());
    return data;
}

} // namespace

QStringList RecoveryFiles::defaultFolders()
{
    QStringList folders{platform::applicationDataDirectory() + QStringLiteral("/Recovered"),
                        platform::cacheDirectory() + QStringLiteral("/Recovered")};
    // Memory rather than the disk: most often room there when the disk is full.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        folders << QDir::cleanPath(runtime + SubFolder);
    folders.removeDuplicates();
    return folders;
}

QString RecoveryFiles::keep(const QString& name, const QString& stamp, const QByteArray& text) const
{
    for (const QString& folder : m_folders) {
        if (!isFolder(folder)) {
            platform::log(QStringLiteral("Could not keep an unsaved note in %1: not a folder").arg(folder));
            continue;
        }
        // A name no other file has: a second end in the same second adds a count.
        QString path = QStringLiteral("%1/%2-%3.txt").arg(folder, name, stamp);
        for (int n = 2; n < 100; ++n) {
            bool taken = false;
            if (writeNewFile(path, text, &taken)) {
                syncFolder(folder);
                return path;
            }
            if (!taken)
                break;
            path = QStringLiteral("%1/%2-%3-%4.txt").arg(folder, name, stamp).arg(n);
        }
    }
    return {};
}

bool RecoveryFiles::record(const QStringList& paths, const QStringList& lost) const
{
    QStringList lines = paths;
    for (const QString& name : lost)
        lines << LostPrefix + name;
    const QByteArray data = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    for (const QString& folder : m_folders) {
        if (isFolder(folder) && appendToList(folder + QLatin1Char('/') + ListName, data))
            return true;
    }
    return false;
}

bool RecoveryFiles::isKeptFile(const QString& path) const
{
    const QFileInfo info(path);
    if (!info.isAbsolute() || info.isSymLink() || !info.isFile() ||
        info.fileName().startsWith(QLatin1Char('.')) || !info.fileName().endsWith(QLatin1String(".txt")))
        return false;
    const QString folder = QDir::cleanPath(info.absolutePath());
    for (const QString& ours : m_folders) {
        if (QDir::cleanPath(ours) == folder)
            return true;
    }
    return false;
}

RecoveryFiles::Announcement RecoveryFiles::take() const
{
    Announcement announcement;
    for (const QString& folder : m_folders) {
        const QString list = QString::fromUtf8(takeList(folder + QLatin1Char('/') + ListName));
        for (const QString& line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(LostPrefix))
                ++announcement.lost;
            else if (isKeptFile(line) && !announcement.paths.contains(line))
                announcement.paths << line;
        }
    }
    return announcement;
}
