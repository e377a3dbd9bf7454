/*
 * Reads and writes files through POSIX calls. writeAll loops until every byte is written.
 * readRegularFile checks the path with stat or lstat, refuses anything that is not a regular file
 * or is over the limit, and opens it non-blocking. When links are refused, the open also uses
 * O_NOFOLLOW. The open file is checked again with fstat, then read into a buffer that grows but
 * never beyond maxBytes + 1.
 */
#include "platform/core/PosixFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // An interrupted call wrote nothing and is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes also ends the loop with false, so it cannot spin forever.
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

ReadOutcome readRegularFile(const QString& path, qint64 maxBytes, Links links, QByteArray* bytes,
                            QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if ((links == Links::Follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
        if (errno == ENOENT)
            return ReadOutcome::Missing;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return ReadOutcome::Refused;
    }
    // The limit is shown in whole mebibytes: 16 * 1024 * 1024 gives "larger than 16 MB", while
    // anything under 1 MiB shows as 0.
    const QString tooLarge = QStringLiteral("larger than %1 MB").arg(maxBytes >> 20);
    const auto refuseUnlessRegular = [why, maxBytes, &tooLarge](const struct stat& info) {
        if (!S_ISREG(info.st_mode)) {
            *why = QStringLiteral("not a regular file");
            return true;
        }
        if (info.st_size > maxBytes) {
            *why = tooLarge;
            return true;
        }
        return false;
    };
    if (refuseUnlessRegular(st))
        return ReadOutcome::Refused;
    // O_NONBLOCK keeps the open from waiting if a FIFO has been put at the path. O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                                (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadOutcome::Missing;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return ReadOutcome::Refused;
    }
    struct Close
    {
        int fd;
        // Closes the descriptor on every return from here on, whether successful or refused.
        ~Close() { ::close(fd); }
    } close{fd};
    if (::fstat(fd, &st) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return ReadOutcome::Refused;
    }
    if (refuseUnlessRegular(st))
        return ReadOutcome::Refused;
    // One byte past the bound, so that a file which grew since is refused too.
    bytes->resize(qsizetype(st.st_size) + 1);
    qsizetype size = 0;
    for (;;) {
        if (size == bytes->size()) {
            // A full buffer already holds more than maxBytes, so the file is too large. Example:
            // with maxBytes 16, a 10-byte file gets 11 bytes of room. If it grew, the room becomes
            // 17, and filling that refuses it.
            if (size > maxBytes) {
                *why = tooLarge;
                return ReadOutcome::Refused;
            }
            bytes->resize(std::min<qsizetype>(size * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes->data() + size, size_t(bytes->size() - size));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return ReadOutcome::Refused;
        }
        size += n;
    }
    // Trims to the bytes actually read. An empty file reads nothing into its one byte of room and
    // gives an empty result.
    bytes->resize(size);
    return ReadOutcome::Read;
}

} // namespace platform
