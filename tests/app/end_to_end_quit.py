#!/usr/bin/python3
"""Ends of the real program that cannot wait: SIGTERM and SIGINT with each
panel and alert up, and with "Quit without saving?" up over a full disk.

    end_to_end_quit.py QUILLARY SEED_TOOL SHOT_DIR
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402
from end_to_end_editor import editor_text  # noqa: E402


def desktop_for_the_checkers():
    desktop = e2e.Desktop()
    # Under the address checker, strict string checks stop the program in
    # libxcb before it draws (a bounded strndup of an unterminated buffer,
    # which is allowed); every other check stays.
    options = desktop.env.get("ASAN_OPTIONS")
    if options:
        desktop.env["ASAN_OPTIONS"] = options.replace("strict_string_checks=1", "strict_string_checks=0")
    return desktop


def visible(desktop, title):
    return desktop.xdotool("search", "--onlyvisible", "--name", title)


class PanelUpAtTheEnd(unittest.TestCase):
    """Whatever panel or alert is up, a signal saves the typing and ends the
    program with status 0."""

    # What opens the panel, and its window's title.
    PANELS = {
        "open": (lambda app: app.key("ctrl+o"), "^Open$"),
        "export": (lambda app: app.key("ctrl+e"), "^Export$"),
        "print": (lambda app: app.key("ctrl+p"), "^Print"),
        "page setup": (lambda app: app.key("ctrl+shift+p"), "^Page Setup$"),
        "preferences": (lambda app: app.key("ctrl+comma"), "^(General|Sync)$"),
        # Any web link can raise this one.
        "alert": (lambda app: subprocess.run([e2e.QUILLARY, "quillary://icloudreset"], env=app.desktop.env,
                                             capture_output=True, timeout=e2e.PATIENCE), "^Reset"),
    }

    def setUp(self):
        self.desktop = desktop_for_the_checkers()
        # No print server: nothing can reach a real printer.
        self.desktop.env["CUPS_SERVER"] = os.path.join(self.desktop.root, "no-cups.sock")
        cloud = os.path.join(self.desktop.root, "cloud")
        os.makedirs(cloud)
        self.desktop.env["QUILLARY_CLOUD_DIR"] = cloud

    def tearDown(self):
        self.desktop.close()

    def test_each_panel_and_alert_under_sigterm_and_sigint(self):
        desktop = self.desktop
        for number, (name, (show, title)) in enumerate(self.PANELS.items()):
            for sent in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(panel=name, signal=sent.name):
                    text = "Typed %d before %s" % (number, sent.name)
                    app = e2e.Quillary(desktop)
                    app.key("ctrl+n")
                    app.type(text)
                    e2e.wait_until(lambda: editor_text(desktop) == text, "the typing in the editor")
                    show(app)
                    e2e.wait_until(lambda: visible(desktop, title), "the %s panel" % name)
                    app.process.send_signal(sent)
                    self.assertEqual(app.process.wait(e2e.PATIENCE), 0)
                    self.assertIn(text, [n[1] for n in e2e.stored_notes(desktop)])


class FullDisk(unittest.TestCase):
    """The store's folder on a small disk of its own, filled while the program
    runs, in a mount namespace of the program's own."""

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
            self.skipTest("needs root, unshare and nsenter for a disk of its own")
        self.desktop = desktop_for_the_checkers()
        self.real = e2e.QUILLARY
        wrapper = os.path.join(self.desktop.root, "quillary-on-small-disk")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n'
                    'exec unshare -m --propagation private sh -c \'d="$XDG_DATA_HOME/Quillary"; '
                    'mkdir -p "$d" && mount -t tmpfs -o size=4m tmpfs "$d" && exec "$0" "$@"\' '
                    '"%s" "$@"\n' % self.real)
        os.chmod(wrapper, 0o755)
        e2e.QUILLARY = wrapper

    def tearDown(self):
        e2e.QUILLARY = self.real
        self.desktop.close()

    def in_namespace(self, *argv):
        return self.desktop.run(["nsenter", "-t", str(self.keeper.pid), "-m"] + list(argv))

    def start(self):
        app = e2e.Quillary(self.desktop)
        # The wrapper's process enters its namespace only once unshare has
        # run: a keeper started before that would share the real disk.
        pid = str(app.process.pid)
        e2e.wait_until(lambda: self.on_small_disk(["nsenter", "-t", pid, "-m"]), "the store's small disk")
        # Keeps the small disk, and the store on it, after the program ends.
        self.keeper = self.desktop.spawn(["nsenter", "-t", pid, "-m", "sleep", "600"])
        e2e.wait_until(lambda: self.on_small_disk(["nsenter", "-t", str(self.keeper.pid), "-m"]),
                       "the keeper on the small disk")
        return app

    def on_small_disk(self, enter):
        folder = os.path.join(self.desktop.env["XDG_DATA_HOME"], "Quillary")
        found = self.desktop.run(enter + ["stat", "-f", "-c", "%T", folder])
        return found.returncode == 0 and found.stdout.strip() == "tmpfs"

    def fill_disk(self, full):
        folder = os.path.join(self.desktop.env["XDG_DATA_HOME"], "Quillary")
        filler = os.path.join(folder, "filler")
        # Bounded, and only on the small disk: never the machine's own.
        fill = '[ "$(stat -f -c %%T "%s")" = tmpfs ] && { head -c 8M /dev/zero > "%s"; true; }' % (folder, filler)
        done = self.in_namespace("sh", "-c", fill if full else 'rm -f "%s"' % filler)
        self.assertEqual(done.returncode, 0, "the filler is written to the small disk only")

    def stored_texts(self):
        store = os.path.join(self.desktop.env["XDG_DATA_HOME"], "Quillary", "Quillary.sqlite")
        return self.in_namespace("sqlite3", store, "SELECT text FROM Note ORDER BY text").stdout.splitlines()

    def test_refused_script_save_is_never_written_and_takes_no_keys(self):
        desktop = self.desktop
        app = self.start()
        app.key("ctrl+n")
        app.type("Mine")
        self.fill_disk(True)
        refused = desktop.run([self.real, "--save-note", "CCCCCCCC-0000-0000-0000-000000000001", "From a script"],
                              timeout=e2e.PATIENCE)
        self.assertEqual(refused.returncode, 1)
        # Typed on at once: into the note, not into an alert.
        app.type(" and more")
        self.fill_disk(False)
        self.assertEqual(app.quit(), 0)
        self.assertEqual(self.stored_texts(), ["Mine and more"])

    def test_signal_with_quit_without_saving_up_keeps_the_text_elsewhere_and_says_where(self):
        desktop = self.desktop
        app = self.start()
        self.fill_disk(True)
        app.key("ctrl+n")
        app.type("Saved nowhere yet")
        e2e.wait_until(lambda: editor_text(desktop) == "Saved nowhere yet", "the typing in the editor")
        app.key("ctrl+q")
        e2e.wait_until(lambda: e2e.accessible(desktop, 'node.name == "Quit without saving?"', 'print("up")'),
                       "the question")
        desktop.screenshot("quit-question-full-disk")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.process.wait(e2e.PATIENCE), 0)

        # The data folder was full: the text is in the cache's folder, whole.
        kept = glob.glob(os.path.join(desktop.env["XDG_CACHE_HOME"], "Quillary", "Recovered", "*.txt"))
        self.assertEqual(len(kept), 1, kept)
        with open(kept[0]) as f:
            self.assertEqual(f.read(), "Saved nowhere yet")

        # The next start (on the disk of the test) says where.
        e2e.QUILLARY = self.real
        app = e2e.Quillary(desktop)
        e2e.wait_until(lambda: e2e.accessible(desktop, 'sys.argv[1] in (node.name or "")', 'print("told")',
                                              kept[0]), "the alert naming the kept file")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.process.wait(e2e.PATIENCE), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
