#!/usr/bin/env python3
"""The installed fdlink against two device simulators, driven as an operator would.

Installs the build tree into a temporary prefix and starts the installed fdlink under Xvfb
on a PC that is not set up, in throwaway settings, data and keyring folders: its setup
window shows, each field found through the accessibility interface (AT-SPI) by its
accessible name and the label that names it, filled with the keyboard, and "Готово"
("Done") clicked. Then it logs in and types the ports with the keyboard, clicks the buttons with the
mouse, and reads what the main window shows through AT-SPI, each value field found through
the heading that labels it. Then it starts the installed fdlink-crccalc and checks that its
window is a frame with a named text field. Every process it starts (Xvfb, the
accessibility bus, the simulators, fdlink, fdlink-crccalc) is ended at the end, whatever
the outcome.

The first simulator reports a monitoring server other than the configured one, the
second the configured one, so the indicator has to go from "Офлайн" back to "Онлайн".

It runs in one language: Bulgarian, the default, or English, which the first fdlink is
given with --lang en; its setup window writes that choice to the settings, and the second
fdlink and fdlink-crccalc, started without --lang, follow it. Every field, button and
heading is found by its name in that language.

    app_atspi_test.py --cmake CMAKE --build-dir DIR [--lang bg|en]

Exit status: 0 passed, 1 failed, 77 skipped (no throwaway keyring to write to).
"""

import argparse
import os
import random
import resource
import select
import shutil
import signal
import string
import subprocess
import sys
import tempfile
import time

from gi.repository import GLib

SKIPPED = 77
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"  # of at-spi2-core
WHOLE_RUN_SECONDS = 55  # everything, teardown included, stays below the CTest time-out
STEP_SECONDS = 15  # one wait for the window to reach a state

MONITOR_URL = "http://127.0.0.1:8080/fdmon3/FDMonitorPort"
OTHER_URL = "http://192.0.2.7:8080/fdmon3/FDMonitorPort"

# What the windows say in each language: captions, names and messages.
TEXTS = {
    "bg": {
        "setup": "Настройка",
        "done": "Готово",
        "fields": [
            "Файл на базата данни",
            "Адрес на сървъра за наблюдение",
            "Парола на базата данни",
            "Повторете паролата на базата данни",
            "Код за сервизен достъп",
            "Повторете кода за сервизен достъп",
            "Парола за вход",
            "Повторете паролата за вход",
        ],
        "language": ("Език", "Български"),
        "headings": {"Label1": "Номер", "Label2": "Оборот", "Label3": "Последно изпратен"},
        "buttons": {"SpeedButton3": "Open", "SpeedButton2": "Онлайн", "SpeedButton1": "Рестарт"},
        "open": "Close",
        "online": "Онлайн",
        "offline": "Офлайн",
        "port": "Порт",
        "descriptions": {
            "SpeedButton3": "Отваря или затваря връзката с устройството по избрания порт",
            "SpeedButton2": "Показва дали устройството е настроено към сървъра за наблюдение",
            "SpeedButton1": "Рестартира сервизната част на устройството и отваря връзката отново",
        },
        "trace_failed": "Файлът за проследяване {} не може да се запише: ",
        "ok": "Добре",
        "crccalc_field": "Текст за CRC-16",
    },
    "en": {
        "setup": "Setup",
        "done": "Done",
        "fields": [
            "Database file",
            "Monitoring server address",
            "Database password",
            "Repeat the database password",
            "Service access code",
            "Repeat the service access code",
            "Login password",
            "Repeat the login password",
        ],
        "language": ("Language", "English"),
        "headings": {"Label1": "Number", "Label2": "Turnover", "Label3": "Last sent"},
        "buttons": {"SpeedButton3": "Open", "SpeedButton2": "Online", "SpeedButton1": "Restart"},
        "open": "Close",
        "online": "Online",
        "offline": "Offline",
        "port": "Port",
        "descriptions": {
            "SpeedButton3": "Opens or closes the link to the device on the chosen port",
            "SpeedButton2": "Shows whether the device is set to the monitoring server",
            "SpeedButton1": "Restarts the service part of the device and opens the link again",
        },
        "trace_failed": "Cannot write the trace file {}: ",
        "ok": "OK",
        "crccalc_field": "Text for the CRC-16",
    },
}
TEXT = TEXTS["bg"]  # the run's, set by main()

# The two simulators, in the order they are opened: their devsim options and whether app
# has to show them online.
DEVICES = [
    {
        "name": "ttyOFF",
        "number": "BT735210",
        "fin": "02111222",
        "turnover": ["000012345678", "000000000022"],
        "last_doc": "15",
        "url": OTHER_URL,
        "online": False,
    },
    {
        "name": "ttyON",
        "number": "AT202401",
        "fin": "02987654",
        "turnover": ["000000123405", "000001000050", "000000000095"],
        "last_doc": "4711",
        "url": MONITOR_URL,
        "online": True,
    },
]

# The main window's buttons and headings by their place in the window: (left, top) in
# pixels.
CONTROLS = {
    "SpeedButton3": (103, 8),
    "SpeedButton2": (199, 8),
    "SpeedButton1": (316, 8),
    "Label1": (440, 1),
    "Label2": (535, 1),
    "Label3": (629, 1),
}

# Each value field and the heading that labels it; a field is found only through that
# relation, as a screen reader finds it.
VALUE_FIELDS = {"StaticText1": "Label1", "StaticText2": "Label2", "StaticText3": "Label3"}

# The calculator's window, the same in every language.
CRCCALC_TITLE = "Form1"


class Failure(Exception):
    pass


def indicator(device):
    """The indicator's caption for the device, in the run's language."""
    return TEXT["online"] if device["online"] else TEXT["offline"]


def on_alarm(signum, frame):
    raise Failure(f"the whole run took longer than {WHOLE_RUN_SECONDS} s")


def total_text(records):
    """The turnover total as the window shows it: two decimals, at least 10 wide."""
    cents = sum(int(r) for r in records)
    return f"{cents // 100}.{cents % 100:02d}".rjust(10)


def random_word(n):
    return "".join(random.choice(string.ascii_lowercase) for _ in range(n))


def read_line(pipe, seconds, what):
    """One line from a child's pipe, without blocking past the time given."""
    deadline = time.monotonic() + seconds
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            raise Failure(f"{what}: nothing within {seconds} s")
        chunk = os.read(pipe.fileno(), 256)
        if not chunk:
            raise Failure(f"{what}: ended before it printed a line")
        data += chunk
    return data.decode().strip()


def wait_for(what, probe, seconds=STEP_SECONDS, run=None):
    """Polls probe() until it returns (True, value); fails with the last thing it saw, or
    at once when one of run's processes has ended."""
    deadline = time.monotonic() + seconds
    seen = None
    while True:
        if run is not None:
            run.check_running()
        try:
            ok, seen = probe()
        except GLib.Error as error:
            # A window that goes or comes while it is read; the next look settles it.
            ok, seen = False, f"{type(error).__name__}: {error}"
        if ok:
            return seen
        if time.monotonic() > deadline:
            raise Failure(f"{what} did not happen within {seconds} s; last seen: {seen}")
        time.sleep(0.1)


class Run:
    """The processes of one run, all ended and their folder removed by close()."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.children = []  # (name, Popen, leads a group), ended in reverse order

    def start(self, name, argv, env, stdout=None, pass_fds=(), new_session=False,
              preexec_fn=None):
        """Starts a child; one with new_session leads a process group of its own, and
        the whole group is ended with it (the helpers it starts included); preexec_fn runs
        in the child before the program."""
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        try:
            child = subprocess.Popen(
                argv,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=stdout if stdout is not None else log,
                stderr=log,
                pass_fds=pass_fds,
                start_new_session=new_session,
                preexec_fn=preexec_fn,
            )
        finally:
            log.close()
        self.children.append((name, child, new_session))
        return child

    def check_running(self):
        for name, child, _ in self.children:
            if child.poll() is not None:
                raise Failure(f"{name} ended early with status {child.returncode}")

    def logs(self):
        for name, _, _ in self.children:
            path = os.path.join(self.tmp, name + ".log")
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read().strip()
            except OSError:
                continue
            if text:
                tail = "\n".join(text.splitlines()[-40:])
                print(f"--- {name}:\n{tail}", file=sys.stderr)

    def close(self):
        for _, child, _ in reversed(self.children):
            if child.poll() is None:
                child.terminate()
        for _, child, group in reversed(self.children):
            try:
                child.wait(timeout=3)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait(timeout=3)
            if child.stdout is not None:
                child.stdout.close()
            if group:
                end_group(child.pid)


def end_group(pgid):
    """Ends what is left of a process group: SIGTERM, then SIGKILL after a while."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            try:
                os.killpg(pgid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)


def xdotool(env, *args):
    done = subprocess.run(["xdotool", *args], env=env, capture_output=True, timeout=10)
    if done.returncode != 0:
        raise Failure(f"xdotool {' '.join(args)}: {done.stderr.decode().strip()}")
    return done.stdout.decode()


def start_display(run, env):
    """Xvfb on a free display number it picks itself; returns ':N'."""
    read_end, write_end = os.pipe()
    try:
        run.start(
            "Xvfb",
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            env,
            pass_fds=(write_end,),
        )
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        return ":" + read_line(pipe, 10, "Xvfb")


def start_accessibility_bus(run, env):
    """The accessibility bus launcher on the session bus; returns the bus's address.

    It owns org.a11y.Bus there and starts the accessibility bus and its registry, the way
    a desktop session does; app finds the bus through it. The bus is reported as not
    enabled, so only programs told to be accessible regardless (app here) join it."""
    launcher = run.start(
        "at-spi-bus-launcher",
        [BUS_LAUNCHER, "--launch-immediately", "--a11y=0"],
        dict(env, GSETTINGS_BACKEND="memory"),
        new_session=True,
    )

    def probe():
        if launcher.poll() is not None:
            raise Failure(f"at-spi-bus-launcher ended with status {launcher.returncode}"
                          " (is org.a11y.Bus taken on this session bus?)")
        done = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env=env, capture_output=True, timeout=5,
        )
        address = done.stdout.decode().strip()
        return done.returncode == 0 and bool(address), address or done.stderr.decode()

    return wait_for("the accessibility bus", probe, 10)


def start_devsim(run, bin_dir, env, device):
    link = os.path.join(run.tmp, device["name"])
    sim = run.start(
        "devsim-" + device["name"],
        [
            os.path.join(bin_dir, "fdlink-devsim"),
            "--link", link,
            "--number", device["number"],
            "--fin", device["fin"],
            "--turnover", ",".join(device["turnover"]),
            "--last-doc", device["last_doc"],
            "--url", device["url"],
        ],
        env,
        stdout=subprocess.PIPE,
    )
    port = read_line(sim.stdout, 10, "devsim")
    if port != link:
        raise Failure(f"devsim printed {port!r}, expected {link!r}")
    return port


# ---- Reading the window through AT-SPI ------------------------------------------------


class Screen:
    """What app shows, read through the accessibility interface."""

    def __init__(self, pyatspi, run, pid, program="app"):
        self.pyatspi = pyatspi
        self.run = run  # a wait fails at once when one of its processes has ended
        self.pid = pid
        self.program = program
        self.desktop = pyatspi.Registry.getDesktop(0)

    def app(self):
        for i in range(self.desktop.childCount):
            child = self.desktop.getChildAtIndex(i)
            if (child is not None and child.name == self.program
                    and child.get_process_id() == self.pid):
                # Names change as the window fills; read them afresh every time.
                child.clear_cache()
                return child
        return None

    def windows(self):
        app = self.app()
        if app is None:
            return {}
        found = {}
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None:
                found.setdefault(window.name, window)
        return found

    def window(self, title):
        return self.windows().get(title)

    def descendants(self, node):
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            yield child
            yield from self.descendants(child)

    def extents(self, node):
        return node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)

    def related(self, node, relation_type):
        """The accessibles node has that relation to."""
        targets = []
        for relation in node.getRelationSet():
            if relation.getRelationType() == relation_type:
                targets.extend(relation.getTarget(i) for i in range(relation.getNTargets()))
        return targets

    def value_field(self, heading):
        """The one field the heading labels; it has to name the heading as its label and
        as its description, so that a reader announces the heading with the value."""
        fields = self.related(heading, self.pyatspi.RELATION_LABEL_FOR)
        if len(fields) != 1:
            raise Failure(f"the heading {heading.name!r} labels {len(fields)} fields")
        field = fields[0]
        labels = self.related(field, self.pyatspi.RELATION_LABELLED_BY)
        if [label.name for label in labels] != [heading.name]:
            raise Failure(f"the field under {heading.name!r} is labelled by "
                          f"{[label.name for label in labels]}")
        if field.getRole() != self.pyatspi.ROLE_LABEL or field.description != heading.name:
            raise Failure(f"the field under {heading.name!r} has the role "
                          f"{field.getRoleName()} and the description {field.description!r}")
        return field

    def controls(self, window):
        """The named controls of the main window: name -> (text, enabled, accessible)."""
        origin = self.extents(window)
        found = {}
        by_place = {place: name for name, place in CONTROLS.items()}
        for node in self.descendants(window):
            role = node.getRole()
            if role not in (self.pyatspi.ROLE_PUSH_BUTTON, self.pyatspi.ROLE_LABEL):
                continue
            box = self.extents(node)
            name = by_place.get((box.x - origin.x, box.y - origin.y))
            if name is not None:
                found[name] = node
        for field, heading in VALUE_FIELDS.items():
            if heading in found:
                found[field] = self.value_field(found[heading])
        return {name: (node.name, node.getState().contains(self.pyatspi.STATE_SENSITIVE), node)
                for name, node in found.items()}

    def port_field(self, window):
        """The port field's text and its selected part."""
        for node in self.descendants(window):
            if node.getRole() == self.pyatspi.ROLE_COMBO_BOX:
                for field in self.descendants(node):
                    if field.getRole() == self.pyatspi.ROLE_TEXT:
                        text = field.queryText()
                        whole = text.getText(0, -1)
                        if text.getNSelections() == 0:
                            return whole, ""
                        start, end = text.getSelection(0)
                        return whole, whole[start:end]
        return None, None

    def texts_of_other_windows(self, *known):
        """Titles and texts of windows other than those named, an error box say."""
        shown = []
        for title, window in self.windows().items():
            if title in known:
                continue
            texts = [n.name for n in self.descendants(window) if n.name]
            shown.append(f"{title!r}: {texts}")
        return shown


def setup_fields(screen, window):
    """The setup window's fields by accessible name, each checked to be labelled by the
    label of the same text, as a screen reader finds it."""
    roles = (screen.pyatspi.ROLE_TEXT, screen.pyatspi.ROLE_ENTRY,
             screen.pyatspi.ROLE_PASSWORD_TEXT)
    fields = {}
    for node in screen.descendants(window):
        if node.name in TEXT["fields"] and node.getRole() in roles:
            fields[node.name] = node
    for name, field in fields.items():
        labels = [label.name for label in
                  screen.related(field, screen.pyatspi.RELATION_LABELLED_BY)]
        if labels != [name]:
            raise Failure(f"the field {name!r} is labelled by {labels}")
    return fields


def set_up(env, screen, secrets, expected_database):
    """Fills the setup window through AT-SPI and the keyboard, and clicks its "Done"."""
    title = TEXT["setup"]

    def probe():
        window = screen.window(title)
        if window is None:
            return False, f"windows {list(screen.windows())}"
        fields = setup_fields(screen, window)
        return sorted(fields) == sorted(TEXT["fields"]), sorted(fields)

    wait_for(f'the window "{title}" with every field', probe, run=screen.run)
    window = screen.window(title)
    fields = setup_fields(screen, window)
    text = fields[TEXT["fields"][0]].queryText()
    offered = text.getText(0, -1)
    if offered != expected_database:
        raise Failure(f"the database file offered is {offered!r}, not {expected_database!r}")
    password_role = screen.pyatspi.ROLE_PASSWORD_TEXT
    for name in TEXT["fields"][2:]:
        if fields[name].getRole() != password_role:
            raise Failure(f"{name!r} has the role {fields[name].getRoleName()}, not a password's")
    # The choice of the language, found by the label that names it (a combo box's name is
    # what it shows): it offers the one the window speaks, which the run finds in the
    # settings once set up.
    label, offered = TEXT["language"]
    choices = [(n.name, [l.name for l in screen.related(n, screen.pyatspi.RELATION_LABELLED_BY)])
               for n in screen.descendants(window) if n.getRole() == screen.pyatspi.ROLE_COMBO_BOX]
    if choices != [(offered, [label])]:
        raise Failure(f"the combo boxes and their labels are {choices}, not "
                      f"{[(offered, [label])]}")
    focus_x_window(env, screen, title)
    for name, value in zip(TEXT["fields"], [None, MONITOR_URL] + secrets):
        if value is None:
            continue
        click(env, screen, fields[name])
        xdotool(env, "key", "ctrl+a", "BackSpace")
        xdotool(env, "type", "--delay", "10", value)
    buttons = [n for n in screen.descendants(window)
               if n.getRole() == screen.pyatspi.ROLE_PUSH_BUTTON and n.name == TEXT["done"]]
    if len(buttons) != 1:
        raise Failure(f"{len(buttons)} buttons named {TEXT['done']}")
    click(env, screen, buttons[0])


def expect_window(screen, title, expected):
    """Waits until the main window's controls show expected: name -> (text, enabled).

    Texts are compared as they stand: the padding of the total is part of what shows."""

    def probe():
        window = screen.window("App")
        if window is None:
            return False, "no main window"
        controls = screen.controls(window)
        shown = {name: controls.get(name, (None, None))[:2] for name in expected}
        if shown == expected:
            return True, controls
        others = screen.texts_of_other_windows("App", "Login")
        return False, f"{shown}; other windows: {others}"

    return wait_for(title, probe, run=screen.run)


def expect_port_field(screen, port):
    """Waits until the port field holds port, all of it selected."""

    def probe():
        field = screen.port_field(screen.window("App"))
        return field == (port, port), f"(text, selected) = {field}"

    wait_for(f"the port field holding {port}, selected", probe, run=screen.run)


def click(env, screen, node):
    box = screen.extents(node)
    xdotool(env, "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
            "click", "1")


def focus_x_window(env, screen, title):
    """Gives the keyboard focus to app's visible top-level window of that title."""

    def probe():
        done = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(screen.pid), "--name",
             f"^{title}$"],
            env=env, capture_output=True, timeout=5,
        )
        ids = done.stdout.decode().split()
        return bool(ids), ids

    window_id = wait_for(f'the X window "{title}"', probe, run=screen.run)[0]
    xdotool(env, "windowfocus", "--sync", window_id)


def type_port(env, port):
    """Replaces the port field's text by port and selects it: the selection is the port."""
    xdotool(env, "key", "ctrl+a")
    xdotool(env, "type", "--delay", "10", port)
    xdotool(env, "key", "ctrl+a")


def run_test(args, tmp):
    run = Run(tmp)
    try:
        prefix = os.path.join(tmp, "prefix")
        install = subprocess.run(
            [args.cmake, "--install", args.build_dir, "--prefix", prefix],
            capture_output=True, timeout=30,
        )
        if install.returncode != 0:
            raise Failure("cmake --install failed: " + install.stderr.decode().strip())
        bin_dir = os.path.join(prefix, "bin")

        env = dict(os.environ)
        for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS",
                     "NO_AT_BRIDGE"):
            env.pop(name, None)
        env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
        env["XDG_DATA_HOME"] = os.path.join(tmp, "data")
        database = os.path.join(tmp, "data", "fdlink", "fdlink.db")

        env["DISPLAY"] = start_display(run, env)
        a11y_bus = start_accessibility_bus(run, env)
        ports = [start_devsim(run, bin_dir, env, device) for device in DEVICES]

        # The database password, the service access code and the first login password, each
        # twice, for the setup window.
        login = random_word(4) + "-" + random_word(4)
        db_password = random_word(12)
        access_code = f"{random_word(7)}{random.randrange(10)}"
        secrets = [db_password, db_password, access_code, access_code, login, login]

        # This process reads the accessibility bus directly; app finds it through the
        # launcher, as on a desktop.
        os.environ["AT_SPI_BUS_ADDRESS"] = a11y_bus
        os.environ["DISPLAY"] = env["DISPLAY"]
        import pyatspi

        app_env = dict(env, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        trace = os.path.join(tmp, "exchanges.trace")
        # English is asked for on the command line of the first run alone.
        lang = ["--lang", "en"] if args.lang == "en" else []
        app = run.start("fdlink", [os.path.join(bin_dir, "fdlink"), "--trace", trace, *lang],
                        app_env)
        screen = Screen(pyatspi, run, app.pid)

        # A first start: the setup window, then the login.
        set_up(env, screen, secrets, database)
        # The setup window wrote the language it offered, the one it spoke.
        settings = os.path.join(env["XDG_CONFIG_HOME"], "fdlink", "app.ini")
        wait_for("the settings file", lambda: (os.path.exists(settings), settings), run=run)
        with open(settings, encoding="utf-8") as file:
            if f"Language={args.lang}" not in file.read().split("\n"):
                raise Failure(f"the settings file has no Language={args.lang}")
        wait_for('the window "Login"',
                 lambda: (screen.window("Login") is not None, list(screen.windows())), run=run)
        focus_x_window(env, screen, "Login")
        xdotool(env, "type", "--delay", "20", login)
        xdotool(env, "key", "Return")

        # At first: nothing open, the indicator disabled with its first caption.
        empty = {"StaticText1": ("", True), "StaticText2": ("", True),
                 "StaticText3": ("", True)}
        expect_window(screen, "the main window at first", {
            **{name: (text, True) for name, text in TEXT["headings"].items()},
            **{name: (text, name != "SpeedButton2") for name, text in TEXT["buttons"].items()},
            **empty,
        })
        controls = screen.controls(screen.window("App"))
        described = {name: controls[name][2].description for name in TEXT["descriptions"]}
        if described != TEXT["descriptions"]:
            raise Failure(f"the buttons are described as {described}")
        focus_x_window(env, screen, "App")

        def open_and_check(port, device, where):
            type_port(env, port)
            expect_port_field(screen, port)
            click(env, screen, screen.controls(screen.window("App"))["SpeedButton3"][2])
            controls = expect_window(screen, f"the window filled from {where}", {
                "SpeedButton3": (TEXT["open"], True),
                "SpeedButton2": (indicator(device), True),
                "StaticText1": (device["number"], True),
                "StaticText2": (total_text(device["turnover"]), True),
                "StaticText3": (device["last_doc"], True),
            })

            # Closing empties the values and disables the indicator, which keeps its text.
            click(env, screen, controls["SpeedButton3"][2])
            expect_window(screen, f"the window after closing {where}", {
                "SpeedButton3": (TEXT["buttons"]["SpeedButton3"], True),
                "SpeedButton2": (indicator(device), False),
                **empty,
            })

        for device, port in zip(DEVICES, ports):
            open_and_check(port, device, device["name"])

        # What the setup window made: the database, the owner's alone, and no secret in any
        # file of the setup.
        mode = os.stat(database).st_mode & 0o777
        if mode != 0o600:
            raise Failure(f"the database has the mode {mode:o}, not 600")
        for folder in ("config", "data"):
            for root, _, names in os.walk(os.path.join(tmp, folder)):
                for name in names:
                    with open(os.path.join(root, name), "rb") as file:
                        data = file.read()
                    for secret in (db_password, access_code, login):
                        if secret.encode() in data:
                            raise Failure(f"a secret is in {os.path.join(root, name)}")

        # The trace of those two sessions, replayed by a simulator that knows nothing of
        # the devices: the window fills the same way, session by session.
        mode = os.stat(trace).st_mode & 0o777
        if mode != 0o600:
            raise Failure(f"the trace file has the mode {mode:o}, not 600")
        with open(trace, encoding="latin-1") as file:
            headers = [line for line in file if line.startswith("== fdlink trace 2, run ")
                       and ": fdlink " in line]
        if len(headers) != len(DEVICES):
            raise Failure(f"the trace has {len(headers)} run headers: {headers}")
        link = os.path.join(run.tmp, "ttyREPLAY")
        replay = run.start("devsim-replay",
                           [os.path.join(bin_dir, "fdlink-devsim"), "--link", link,
                            "--replay", trace], env, stdout=subprocess.PIPE)
        replay_port = read_line(replay.stdout, 10, "devsim --replay")
        for device in DEVICES:
            open_and_check(replay_port, device, f"the replay of {device['name']}")

        # A trace file that takes the next run's header but not its first exchange: the
        # exchange in progress ends, the error box tells why, and once it is closed the
        # program ends with status 1. It ends that program: its
        # process leaves the run's list.
        # The first fdlink goes first, so that the keyboard is the second one's alone.
        app.terminate()
        app.wait(timeout=5)
        run.children = [child for child in run.children if child[1] is not app]
        limit = os.path.getsize(trace) + 200

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        full = run.start("fdlink-full", [os.path.join(bin_dir, "fdlink"), "--trace", trace],
                         app_env, preexec_fn=limit_file_size)
        full_screen = Screen(pyatspi, None, full.pid)
        wait_for('the second window "Login"',
                 lambda: (full_screen.window("Login") is not None, list(full_screen.windows())))
        focus_x_window(env, full_screen, "Login")
        xdotool(env, "type", "--delay", "20", login)
        xdotool(env, "key", "Return")
        # Started without --lang: it speaks the language the setup window chose.
        expect_window(full_screen, "the second main window",
                      {name: (text, True) for name, text in TEXT["headings"].items()})

        def port_listed():
            field = full_screen.port_field(full_screen.window("App"))
            return field[0] not in (None, TEXT["port"]) and field[0] == field[1], field

        wait_for("the second main window's first port, selected", port_listed)
        focus_x_window(env, full_screen, "App")
        type_port(env, ports[0])
        expect_port_field(full_screen, ports[0])
        click(env, full_screen, full_screen.controls(full_screen.window("App"))["SpeedButton3"][2])
        # The system's reason follows, in the locale's language.
        reason = TEXT["trace_failed"].format(trace)
        wait_for("the error box with the reason",
                 lambda: (any(reason in text for text in
                              full_screen.texts_of_other_windows("App", "Login")),
                          full_screen.texts_of_other_windows("App", "Login")))
        box = full_screen.window("app")
        ok = [n for n in full_screen.descendants(box)
              if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == TEXT["ok"]]
        if len(ok) != 1:
            raise Failure(f"the error box has the buttons {ok}")
        click(env, full_screen, ok[0])
        try:
            status = full.wait(timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("fdlink did not end once the box was closed; windows: "
                          f"{full_screen.texts_of_other_windows()}")
        run.children = [child for child in run.children if child[1] is not full]
        if status != 1:
            raise Failure(f"fdlink ended with status {status}, not 1")
        with open(trace, encoding="latin-1") as file:
            last = file.read().splitlines()[-1]
        if not (last.startswith("== fdlink trace 2, run ") and os.path.getsize(trace) <= limit):
            raise Failure(f"the trace ends with {last!r}: not the header of the last run")

        # The calculator on the same bus: a window to a reader, with a named text field.
        # Its accessible name is the program's file name, as it sets none of its own.
        calc = run.start("fdlink-crccalc", [os.path.join(bin_dir, "fdlink-crccalc")], app_env)
        calc_screen = Screen(pyatspi, run, calc.pid, "fdlink-crccalc")

        def calc_probe():
            window = calc_screen.window(CRCCALC_TITLE)
            if window is None:
                return False, f"windows {list(calc_screen.windows())}"
            fields = [n.name for n in calc_screen.descendants(window)
                      if n.getRole() == pyatspi.ROLE_TEXT]
            seen = (window.getRoleName(), fields)
            return (window.getRole() == pyatspi.ROLE_FRAME and fields == [TEXT["crccalc_field"]],
                    seen)

        wait_for("crccalc's window as a frame with its field named", calc_probe, run=run)
        run.check_running()

    except Exception:
        run.logs()
        raise
    finally:
        signal.alarm(0)  # the teardown has time-outs of its own
        run.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--lang", choices=TEXTS, default="bg")
    args = parser.parse_args()
    global TEXT
    TEXT = TEXTS[args.lang]

    # The setup window writes to the credential store: only the throwaway keyring may take
    # that.
    if os.environ.get("FDLINK_TEST_KEYRING") != "1":
        print("skipped: run under scripts/with-keyring.sh", file=sys.stderr)
        return SKIPPED
    for tool in ("Xvfb", "xdotool", "dbus-send", BUS_LAUNCHER):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (run scripts/deps.sh)", file=sys.stderr)
            return 1

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(WHOLE_RUN_SECONDS)
    tmp = tempfile.mkdtemp(prefix="fdlink-atspi.")
    try:
        run_test(args, tmp)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        shutil.rmtree(tmp, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
