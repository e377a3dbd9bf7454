#!/usr/bin/python3
"""The real program as a Linux desktop's user and tools meet it: the keys of
dialogs, a recorded shortcut another program holds, a dark desktop palette
seen in a screenshot, the roles and names a screen reader reads, a saved
frame that no longer fits the screen.

    end_to_end_desktop.py QUILLARY SEED_TOOL SHOT_DIR
"""

import json
import os
import plistlib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402
from end_to_end_menus import APPLICATION_MENU_X  # noqa: E402
from end_to_end_prefs import centre_of, click_control, open_preferences, visible  # noqa: E402

# Holds a key combination the way a desktop's shortcut daemon does (a passive
# grab on the root window) until its input ends.
GRABBER = r"""
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                       ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
for lock in (0, 2, 16, 18):  # with Caps Lock and Num Lock too
    x.XGrabKey(display, code, int(sys.argv[2]) | lock, x.XDefaultRootWindow(display), 1, 1, 1)
x.XSync(display, 0)
print("held", flush=True)
sys.stdin.read()
"""
CONTROL_MASK, MOD1_MASK = 4, 8

# Every object of Quillary's windows: role, name, description and states.
TREE = r"""
import json, pyatspi
def walk(node, depth, out):
    if node is None or depth > 24:
        return
    try:
        states = node.getState()
        out.append({"depth": depth, "role": node.getRoleName(), "name": node.name,
                    "description": node.description,
                    "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
                    "focused": states.contains(pyatspi.STATE_FOCUSED),
                    "showing": states.contains(pyatspi.STATE_SHOWING)})
        for child in node:
            walk(child, depth + 1, out)
    except Exception:
        pass
out = []
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name.lower().startswith("quillary"):
        walk(app, 0, out)
print(json.dumps(out))
"""


def focused(desktop):
    """Role and name of the object that has the keyboard focus."""
    found = [node for node in tree(desktop, with_focus=True) if node["focused"]]
    return (found[-1]["role"], found[-1]["name"]) if found else None


def colour_count(desktop, window, rgb):
    """How many pixels of the window have exactly that colour."""
    shot = os.path.join(desktop.root, "count.txt")
    desktop.run(["import", "-window", window, "-depth", "8", "txt:" + shot])
    wanted = "(%d,%d,%d)" % rgb
    with open(shot) as f:
        return sum(1 for line in f if wanted in line.replace(" ", ""))


def tree(desktop, with_focus=False):
    result = desktop.run(["/usr/bin/python3", "-c", TREE], timeout=e2e.PATIENCE)
    return json.loads(result.stdout) if result.returncode == 0 and result.stdout.strip() else []


def windows(desktop):
    """The top-level windows as a screen reader lists them: role and name."""
    return [(node["role"], node["name"]) for node in tree(desktop) if node["depth"] == 1]


def write_settings(desktop, settings):
    path = os.path.join(desktop.env["XDG_CONFIG_HOME"], "Quillary", "com.quorvane.Quillary.plist")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        plistlib.dump(settings, f, fmt=plistlib.FMT_BINARY)


def geometry(desktop, window):
    """x, y, width and height of a window as the X server has it."""
    out = desktop.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


class Desktop(e2e.DesktopTestCase):
    def test_recorder_takes_a_combination_another_program_holds(self):
        desktop = self.desktop
        holder = subprocess.Popen(["/usr/bin/python3", "-c", GRABBER, "k", str(CONTROL_MASK | MOD1_MASK)],
                                  env=desktop.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        app = e2e.Quillary(desktop)
        open_preferences(desktop, app)
        app.key("Tab")
        app.key("space")
        app.key("ctrl+alt+k")
        # While recording, the recorder has the whole keyboard: the
        # combination reaches it and is refused as taken, not lost.
        alert = e2e.wait_until(lambda: [node["name"] for node in tree(desktop)
                                        if node["role"] == "alert" and "can't be used" in node["name"]],
                               "the held combination refused by name")
        self.assertIn("K", alert[0])
        app.key("Return")
        self.assertEqual(app.quit(), 0)

    def test_dark_desktop_palette_leaves_the_window_readable(self):
        desktop = self.desktop
        # A dark colour scheme as the desktop hands it to every Qt program.
        desktop.env.update({"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5"})
        with open(os.path.join(desktop.env["XDG_CONFIG_HOME"], "kdeglobals"), "w") as f:
            for group in ("Window", "View", "Button", "Selection", "Tooltip"):
                f.write("[Colors:%s]\nBackgroundNormal=36,36,36\nBackgroundAlternate=40,40,40\n"
                        "ForegroundNormal=250,250,250\nForegroundInactive=250,250,250\n\n" % group)
        desktop.run([e2e.SEED, "AAAAAAAA-0000-0000-0000-000000000001", "Read on paper", "1700000000"])
        app = e2e.Quillary(desktop)
        e2e.wait_until(lambda: e2e.list_titles(desktop) == ["Read on paper"], "the list")
        x, y, width, height = geometry(desktop, app.window)
        desktop.screenshot("dark-palette")
        # The paper stays, so every text on it must be dark: no pixel of the
        # menu band or the status band is lighter than the paper.
        shot = os.path.join(desktop.root, "window.txt")
        for band in ((0, 28), (height - 40, 40)):
            desktop.run(["import", "-window", app.window, "-crop", "%dx%d+0+%d" % (width, band[1], band[0]),
                         "+repage", "-depth", "8", "txt:" + shot])
            light = dark = 0
            with open(shot) as f:
                for line in f:
                    if line.startswith("#"):
                        continue
                    rgb = line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
                    r, g, b = (float(v) for v in rgb)
                    light += min(r, g, b) > 240
                    dark += max(r, g, b) < 100
            self.assertEqual(light, 0, "near-white text on the paper at y=%d" % band[0])
            self.assertGreater(dark, 0, "no text at y=%d" % band[0])
        self.assertEqual(app.quit(), 0)

    def test_screen_reader_hears_roles_and_labels(self):
        desktop = self.desktop
        desktop.run([e2e.SEED, "AAAAAAAA-0000-0000-0000-000000000001", "Dated note", "1700000000"])
        app = e2e.Quillary(desktop)
        e2e.wait_until(lambda: e2e.list_titles(desktop) == ["Dated note"], "the list")
        self.assertIn(("frame", "Quillary"), windows(desktop))
        rows = [node for node in tree(desktop) if node["name"] == "Dated note"]
        self.assertEqual([row["role"] for row in rows], ["list item"])
        self.assertEqual(rows[0]["description"], "November 14", "the row's date")
        self.assertEqual([node for node in tree(desktop) if node["focusable"] and not node["name"]], [])

        open_preferences(desktop, app)
        e2e.wait_until(lambda: ("frame", "General") in windows(desktop), "the preferences as a frame")
        nodes = tree(desktop)
        names = {(node["role"], node["name"]) for node in nodes}
        self.assertIn(("combo box", "Text size"), names)
        self.assertIn(("combo box", "Show Quillary in"), names)
        self.assertIn(("page tab list", ""), {(node["role"], "") for node in nodes})
        self.assertIn(("page tab", "General"), names)
        self.assertIn(("page tab", "Sync"), names)
        nameless = [node for node in nodes if node["focusable"] and node["showing"] and not node["name"]]
        self.assertEqual(nameless, [])

        click_control(desktop, "Sync")
        click_control(desktop, "Register")
        e2e.wait_until(lambda: centre_of(desktop, "Name:"), "the registration form")
        fields = [node["name"] for node in tree(desktop) if node["role"] == "password text" and node["showing"]]
        self.assertEqual(len(fields), 2)
        self.assertEqual(len(set(fields)), 2, fields)
        self.assertEqual(app.quit(), 0)

    def test_preferences_and_about_close_with_escape_and_ctrl_w_and_do_not_maximise(self):
        desktop = self.desktop
        app = e2e.Quillary(desktop)
        for key in ("Escape", "ctrl+w"):
            window = open_preferences(desktop, app)
            actions = desktop.run(["xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS"]).stdout
            self.assertNotIn("MAXIMIZE", actions)
            app.key(key)
            e2e.wait_until(lambda: not visible(desktop, "^General$"), "the preferences to close with " + key)

        # About, from the application menu, opens over the main window.
        desktop.xdotool("windowactivate", "--sync", app.window)
        main = geometry(desktop, app.window)
        for key in ("Escape", "ctrl+w"):
            desktop.xdotool("windowactivate", "--sync", app.window)
            app.click(APPLICATION_MENU_X, 10)
            e2e.wait_until(lambda: any(node["name"] == "About Quillary" and node["showing"]
                                       for node in tree(desktop)), "the application menu open")
            app.key("Down")
            app.key("Return")
            about = e2e.wait_until(lambda: visible(desktop, "^About Quillary$"), "the about window").splitlines()[0]
            e2e.wait_until(lambda: ("frame", "About Quillary") in windows(desktop), "the about window as a frame")
            x, y, width, height = geometry(desktop, about)
            self.assertLess(abs((x + width // 2) - (main[0] + main[2] // 2)), 40)
            self.assertLess(abs((y + height // 2) - (main[1] + main[3] // 2)), 60)
            self.assertNotIn("MAXIMIZE", desktop.run(["xprop", "-id", about, "_NET_WM_ALLOWED_ACTIONS"]).stdout)
            desktop.xdotool("windowactivate", "--sync", about)
            app.key(key)
            e2e.wait_until(lambda: not visible(desktop, "^About Quillary$"), "the about window to close")
        self.assertEqual(app.quit(), 0)

    def test_tab_walks_the_controls_and_the_list_shows_its_focus(self):
        desktop = self.desktop
        desktop.run([e2e.SEED, "AAAAAAAA-0000-0000-0000-000000000001", "First", "1700000000",
                     "AAAAAAAA-0000-0000-0000-000000000002", "Second", "1600000000"])
        app = e2e.Quillary(desktop)
        e2e.wait_until(lambda: e2e.list_titles(desktop) == ["First", "Second"], "the list")
        click_control(desktop, "First")  # a chosen note shows "…"
        app.key("ctrl+f")
        e2e.wait_until(lambda: focused(desktop) == ("text", "Search"), "the search field focused")
        ring = (76, 68, 46)  # the colour of a selected row's date, and of the focused row's ring
        unfocused = colour_count(desktop, app.window, ring)
        app.key("Tab")
        e2e.wait_until(lambda: (focused(desktop) or ("",))[0] in ("list", "list item"), "the list focused")
        self.assertGreater(colour_count(desktop, app.window, ring), unfocused + 100, "no focus shown in the list")
        # Ctrl+F with the bar shown takes the focus back to the field.
        app.key("ctrl+f")
        e2e.wait_until(lambda: focused(desktop) == ("text", "Search"), "the field focused again")
        # Backwards from the field: the status line, "+" and "…".
        app.key("shift+Tab")
        e2e.wait_until(lambda: (focused(desktop) or ("", ""))[1].startswith("2 notes"), "the status button")
        app.key("shift+Tab")
        e2e.wait_until(lambda: focused(desktop) == ("push button", "Add"), "the add button")
        app.key("shift+Tab")
        e2e.wait_until(lambda: focused(desktop) == ("push button", "More"), "the more button")
        self.assertEqual(app.quit(), 0)

    def test_menus_open_from_the_keyboard(self):
        desktop = self.desktop
        app = e2e.Quillary(desktop)
        def shows(item):
            return lambda: any(node["name"] == item and node["showing"] and node["role"] == "menu item"
                               for node in tree(desktop))

        # Alt and a title's letter open its menu; an item's letter picks it.
        app.key("alt+e")
        e2e.wait_until(shows("Find"), "the Edit menu open")
        app.key("f")
        e2e.wait_until(lambda: focused(desktop) == ("text", "Search"), "Find chosen from the Edit menu")
        # F10 opens the first menu.
        app.key("Escape")
        app.key("F10")
        e2e.wait_until(shows("Preferences\u2026"), "the first menu open")
        app.key("p")
        e2e.wait_until(lambda: visible(desktop, "^General$"), "Preferences chosen from the first menu")
        self.assertEqual(app.quit(), 0)

    def test_frame_saved_for_another_screen_opens_on_this_one(self):
        desktop = self.desktop
        write_settings(desktop, {"NSWindow Frame Quillary Dock": "521 320 1280 800"})
        app = e2e.Quillary(desktop)

        def frame():
            """The window with its title bar and borders."""
            x, y, width, height = geometry(desktop, app.window)
            extents = desktop.run(["xprop", "-id", app.window, "_NET_FRAME_EXTENTS"]).stdout.split("=")[-1]
            left, right, top, bottom = (int(v) for v in extents.split(","))
            return x - left, y - top, x + width + right, y + height + bottom

        e2e.wait_until(lambda: frame()[2] <= 1280 and frame()[3] <= 800, "the frame to fit the screen")
        self.assertGreaterEqual(frame()[0], 0)
        self.assertGreaterEqual(frame()[1], 0)
        self.assertEqual(app.quit(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
