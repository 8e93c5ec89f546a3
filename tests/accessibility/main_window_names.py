#!/usr/bin/python3
"""What a screen reader hears of the main window: starts ormelin (its own HOME and XDG
folders) on the display given, reads the window's accessible tree over AT-SPI, and checks the
names and roles of the tool bar's buttons, the print button's menu and the address box.

Run inside a message bus of its own (dbus-run-session), so the accessibility bus is the
test's. Usage: main_window_names.py ORMELIN
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TOOL_BUTTONS = [  # name, description (the hint shown as tool tip)
    ("Back", "Back"),
    ("Forward", "Forward"),
    ("Stop", "Stop"),
    ("Refresh", "Refresh / Reload"),
    ("Save Image", "Save Image of WebPage"),
    ("Find", "Find on Page"),
    ("Print", "Print"),
    ("Favourites", "Show IE Favourites"),
]
CONTROL_ROLES = ("push button", "toggle button", "text", "entry")


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.get_child_count()):
        try:
            yield from walk(node.get_child_at_index(i), depth + 1)
        except gi.repository.GLib.Error:
            continue  # a child that went away while it was read


def find_application(pid, deadline):
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                    return app
            except gi.repository.GLib.Error:
                continue
        time.sleep(0.2)
    return None


def controls(app):
    """(role name, name, description) of every node of the application, in tree order."""
    found = []
    for node in walk(app):
        try:
            found.append((node.get_role_name(), node.get_name() or "", node.get_description() or ""))
        except gi.repository.GLib.Error:
            continue
    return found


def main():
    ormelin = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="ormelin-a11y-", ignore_cleanup_errors=True) as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
                   XDG_CACHE_HOME=home + "/cache", XDG_STATE_HOME=home + "/state")
        env.pop("GTK_A11Y", None)
        window = subprocess.Popen([ormelin], env=env)
        try:
            app = find_application(window.pid, time.monotonic() + 60)
            if app is None:
                sys.exit("ormelin did not appear on the accessibility bus")
            # The tool bar is built before the window shows; wait until its last button is read.
            deadline = time.monotonic() + 30
            while True:
                shown = controls(app)
                if any(name == "Favourites" for _, name, _ in shown) or time.monotonic() > deadline:
                    break
                time.sleep(0.2)

            buttons = [(name, description) for role, name, description in shown if role == "push button"]
            for expected in TOOL_BUTTONS:
                if expected not in buttons:
                    failures.append("no push button named %r described %r" % expected)
            print_menus = [role for role, name, _ in shown if name == "Print menu"]
            if not print_menus or print_menus[0] not in ("toggle button", "push button"):
                failures.append("the print button's menu: %r" % print_menus)
            else:
                described = [d for _, name, d in shown if name == "Print menu"][0]
                if described != "Print, Print Preview, Page SetUp":
                    failures.append("the print menu is described as %r" % described)
            address = [role for role, name, _ in shown if name == "Address" and role in ("entry", "text")]
            if not address:
                failures.append("no entry named 'Address' (tied to its label)")
            made_up = [(role, name) for role, name, _ in shown
                       if role in CONTROL_ROLES and name.startswith(("Gtk", "gtkmm__"))]
            if made_up:
                failures.append("controls named by their class: %r" % made_up)
            if failures:
                print("What the tree shows:", file=sys.stderr)
                for entry in shown:
                    print("  %r" % (entry,), file=sys.stderr)
        finally:
            window.terminate()
            window.wait(timeout=30)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
