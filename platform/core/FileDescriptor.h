#pragma once
#include <QByteArray>

namespace platform {

// Writes every byte of `bytes` to `fd`, going on after a short write or an
// interrupted call; false (errno set) when a write failed or wrote nothing.
bool writeAll(int fd, const QByteArray& bytes);

} // namespace platform
