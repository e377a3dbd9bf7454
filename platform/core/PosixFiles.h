#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// Writes every byte of `bytes` to `fd`, going on after a short write or an
// interrupted call; false (errno set) when a write failed or wrote nothing.
bool writeAll(int fd, const QByteArray& bytes);

enum class ReadOutcome
{
    Read,
    Missing,
    Refused,
};

// Whether a link at the path is followed to the file it names.
enum class Links
{
    Follow,
    Refuse,
};

// Reads `path` if it is a regular file of at most `maxBytes` bytes. Anything
// else is refused before a byte of it is read, with the reason in `why`: a
// FIFO would block the open or the read for good, a device such as
// /dev/zero never ends, and opening some devices does something by itself.
// The type is checked before opening and again on the open file, in case the
// path changed between the two.
ReadOutcome readRegularFile(const QString& path, qint64 maxBytes, Links links, QByteArray* bytes,
                            QString* why);

} // namespace platform
