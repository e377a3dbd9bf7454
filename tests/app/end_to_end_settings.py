#!/usr/bin/python3
"""Settings writes in the real program: moving through the note list must not
rewrite the settings file on every move; the last selection still reaches it.

    end_to_end_settings.py QUILLARY SEED_TOOL SHOT_DIR
"""

import ctypes
import ctypes.util
import fcntl
import os
import struct
import sys
import time
import unittest

import end_to_end as e2e
from end_to_end_tray import read_settings, settings_path

IN_CREATE = 0x100
IN_MOVED_TO = 0x80
IN_OPEN = 0x20


class FileReplacements:
    """Counts the times a file is replaced by a rename, as the settings are
    written (or, with IN_OPEN, opened), through inotify on its folder. The
    temporary files' creations are watched too: inotify merges an event into
    an identical one still unread, and they keep the renames apart."""

    def __init__(self, path, event=IN_MOVED_TO):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.path.dirname(path).encode(),
                                                   IN_CREATE | event) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.name = os.path.basename(path).encode()
        self.event = event

    def count(self):
        found = 0
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return found
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0")
                found += bool(mask & self.event) and name == self.name
                at += 16 + length

    def close(self):
        os.close(self.fd)


def uuid(n):
    return "AAAAAAAA-0000-0000-0000-%012d" % n


class SettingsWrites(e2e.DesktopTestCase):
    def start_with_the_second_row_selected(self, notes):
        """Starts the program over `notes` seeded notes and selects the
        second row by a click, whose write shows when it has been taken in."""
        desktop = self.desktop
        seed = []
        for n in range(notes):
            seed += [uuid(n), "Note %02d" % n, str(1700000000 - n * 100)]
        self.assertEqual(desktop.run([e2e.SEED] + seed).returncode, 0)
        os.makedirs(os.path.dirname(settings_path(desktop)), exist_ok=True)
        app = e2e.Quillary(desktop)
        e2e.wait_until(lambda: (e2e.list_titles(desktop) or [None])[0] == "Note 00", "the list")
        second_row = e2e.accessible(desktop, 'node.name == "Notes" and node.getRole() in '
                                    '(pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE)',
                                    'e = found[1].queryComponent().getExtents(pyatspi.DESKTOP_COORDS); '
                                    'print(e.x + e.width // 2, e.y + e.height // 2)').split()
        desktop.xdotool("mousemove", *second_row, "click", "1")
        e2e.wait_until(lambda: self.selected() == uuid(1), "the clicked row's selection in the settings")
        return app

    def selected(self):
        try:
            return read_settings(self.desktop).get("selected")
        except (OSError, ValueError):
            return None

    # Each move used to lock, write and fsync the settings file on the UI
    # thread. Writes are held back for up to a second, so however long the
    # moves take, there is at most one a second and one at quit.
    def test_moving_through_the_list_writes_the_settings_at_most_once_a_second(self):
        desktop = self.desktop
        app = self.start_with_the_second_row_selected(30)
        writes = FileReplacements(settings_path(desktop))
        try:
            started = time.monotonic()
            for _ in range(20):
                desktop.xdotool("key", "Down")
            e2e.wait_until(lambda: self.selected() == uuid(21), "the last selection in the settings")
            self.assertEqual(app.quit(), 0)
            elapsed = time.monotonic() - started
            self.assertEqual(self.selected(), uuid(21))
            self.assertLessEqual(writes.count(), int(elapsed) + 2)
        finally:
            writes.close()

    # Another process holding the settings' lock (a second instance writing,
    # a backup tool) froze the window for as long as it held it: the write
    # that came due waited for the lock on the application's thread.
    def test_a_lock_held_elsewhere_never_freezes_the_window(self):
        desktop = self.desktop
        app = self.start_with_the_second_row_selected(3)
        lock_path = settings_path(desktop) + ".lock"
        with open(lock_path, "a+b") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            tries = FileReplacements(lock_path, IN_OPEN)
            try:
                desktop.xdotool("key", "Down")
                e2e.wait_until(tries.count, "the write of the new selection coming due")
            finally:
                tries.close()
            # The window answers while the lock is held: the list is read
            # through the accessibility tree, which the window's thread serves.
            self.assertEqual(e2e.list_titles(desktop), ["Note 00", "Note 01", "Note 02"])
            self.assertEqual(self.selected(), uuid(1))
        # Let go: the write that waited lands.
        e2e.wait_until(lambda: self.selected() == uuid(2), "the new selection once the lock is free")
        self.assertEqual(app.quit(), 0)

    # While a settings file too large to read stayed in place, no setting
    # was saved and only the log said so.
    def test_a_settings_file_too_large_to_read_is_told_with_its_path(self):
        desktop = self.desktop
        path = settings_path(desktop)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.truncate(64 << 20)  # sparse: nothing is written
        app = e2e.Quillary(desktop)
        e2e.wait_until(lambda: e2e.accessible(desktop, "node.getRole() == pyatspi.ROLE_LABEL and "
                                              "sys.argv[1] in node.name", "print(found.name)", path),
                       "the settings file's path in an alert")
        desktop.screenshot("settings-unreadable")
        desktop.xdotool("key", "--clearmodifiers", "Return")
        self.assertEqual(app.quit(), 0)
        self.assertEqual(os.path.getsize(path), 64 << 20, "the file is left as it is")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
