#!/usr/bin/env python3
"""End-to-end suite: the real talkmere program in a private X server, driven with xdotool like a user,
against the stand-in back end (directly, or through a fault proxy on loopback).

Nothing inside the program helps: positions come from the window's layout rules (1060 x 720, sizes in
pixels), outcomes are read from the window's pixels, from the back end's request log and from the back
end's state over HTTP. Every step leaves a screenshot under --artefacts; a failing step names itself and
keeps a screenshot of each open window. Waits poll their condition with a deadline.

  e2e.py --client build/plain/src/talkmere --backend build/plain/tests/backend/talkmere-backend \
         --artefacts DIR [--display :N] [--docs DIR] [--frame-bar MS]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from services import Backend, FaultProxy, messages, sign_in_as  # noqa: E402
from xwin import Display, start_xvfb  # noqa: E402

# The program's dark theme.
BACKGROUND = (0x13, 0x16, 0x21)
SIDEBAR = (0x1B, 0x1F, 0x2E)
MUTED = (0x24, 0x2A, 0x3C)
PRIMARY = (0xA3, 0xAA, 0xFF)

# The window and its fixed layout: the rail is 96 px wide with 16 px top padding, a 40 px badge and
# 32 px page buttons 12 px apart; the contacts column is 224 px wide; the header is 72 px high; the
# timeline pads its rows by 24 px at each side; the composer box has a 16 px margin.
WIDTH, HEIGHT = 1060, 720
CENTRE_X = WIDTH // 2
RAIL = 96
CONTACTS = 224
ASSISTANT_BUTTON = (RAIL // 2, 16 + 40 + 12 + 16)
PEOPLE_BUTTON = (RAIL // 2, 16 + 40 + 12 + 32 + 12 + 16)
LOGOUT_BUTTON = (RAIL // 2, HEIGHT - 16 - 12)
HEADER = 72
ROW_PAD = 24
COMPOSER_MARGIN = 16

# Two windows side by side on one screen, a little apart.
SCREEN = (2 * WIDTH + 40, HEIGHT + 40)
SLOTS = (0, WIDTH + 40)
TOP = 20

SYNC_PASS = 1.1  # the client's pause between refresh passes
REQUEST_LIMIT = 25  # the client's limit for one call
FRAME_BAR_MS = 50  # the longest a frame may take after an input event while a request hangs


def near(colour, ref, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, ref))


def reddish(colour):
    # The danger colour and its antialiased edges on the dark background.
    r, g, b = colour
    return r > 150 and r > g + 60 and r > b + 60


def bright(colour):
    return sum(colour) > 300


def foreground_text(colour):
    """Text in the foreground colour (0xE9EDF8): brighter than muted text (0xA1A9C1) ever is."""
    return sum(colour) > 620


def wait_until(condition, timeout, what, interval=0.03):
    """Polls condition until it gives a true value, at most timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def runs(im, x, y0, y1, match, min_len):
    """Vertical runs of matching pixels in column x between y0 and y1: [(top, bottom)]."""
    found, start = [], None
    for y in range(y0, y1):
        if match(im.rgb(x, y)):
            start = y if start is None else start
        else:
            if start is not None and y - start >= min_len:
                found.append((start, y))
            start = None
    if start is not None and y1 - start >= min_len:
        found.append((start, y1))
    return found


class Client:
    """One running talkmere process and its window."""

    def __init__(self, suite, name, url, slot):
        self.suite, self.name, self.d = suite, name, suite.d
        self.opened = os.path.join(suite.tmp, f"opened-{name}")
        env = dict(os.environ, DISPLAY=self.d.name, TALKMERE_API_URL=url,
                   PATH=suite.opener_dir + os.pathsep + os.environ.get("PATH", ""), E2E_OPENED=self.opened)
        self.log = open(os.path.join(suite.artefacts, f"client-{name}.log"), "w")
        self.proc = subprocess.Popen([suite.client], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.slot = slot
        self.x0, self.y0 = SLOTS[slot], TOP

    def place(self):
        # The platform layer may still place the window while it opens: move it only once it has
        # drawn its first screen where it opened, then wait for that screen in its slot.
        # The first window found may also be a short-lived one of its start-up.
        def drawn_where_opened():
            self.wid = self._window()
            try:
                self.x0, self.y0 = self._position()
            except RuntimeError:
                return None
            return sign_in_button(self.grab())
        wait_until(drawn_where_opened, 20, f"the first screen of client {self.name}", 0.1)
        self.x0, self.y0 = SLOTS[self.slot], TOP
        self.d.xdotool("windowmove", "--sync", self.wid, self.x0, self.y0)
        wait_until(lambda: self._position() == (self.x0, self.y0) and sign_in_button(self.grab()), 10,
                   f"the window of client {self.name} in its place")

    def _position(self):
        if not self.wid:
            raise RuntimeError("no window")
        where = self.d.xdotool("getwindowgeometry", "--shell", self.wid)
        pos = dict(line.split("=", 1) for line in where.split())
        return int(pos["X"]), int(pos["Y"])

    def _window(self):
        out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.proc.pid),
                              "--name", "^talkmere$"], env=dict(os.environ, DISPLAY=self.d.name),
                             capture_output=True, text=True)
        if self.proc.poll() is not None:
            raise AssertionError(f"client {self.name} ended with {self.proc.returncode}")
        ids = out.stdout.split()
        return ids[0] if ids else None

    def alive(self):
        return self.proc.poll() is None

    def grab(self):
        return self.d.grab(self.x0, self.y0, WIDTH, HEIGHT)

    def pixel(self, x, y):
        return self.d.grab(self.x0 + x, self.y0 + y, 1, 1).rgb(0, 0)

    def click(self, x, y):
        self.d.xdotool("mousemove", "--sync", self.x0 + x, self.y0 + y, "click", "1")
        # Park the pointer off the window so that no hover look lingers in the checks.
        self.d.xdotool("mousemove", "--sync", self.x0 + WIDTH // 2, SCREEN[1] - 2)

    def focus(self):
        self.d.xdotool("windowfocus", "--sync", self.wid)

    def type(self, text):
        self.focus()
        self.d.xdotool("type", "--delay", "15", text)

    def key(self, *keys):
        self.focus()
        self.d.xdotool("key", *keys)

    def screenshot(self, path):
        self.d.screenshot(path, self.x0, self.y0, WIDTH, HEIGHT)

    def stop(self):
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


# What the window shows, read from its pixels.

def sign_in_button(im):
    """The sign-in card's button on the window's centre line, (top, bottom), when the card shows."""
    if not near(im.rgb(CENTRE_X - 180, HEIGHT // 2), SIDEBAR) or not near(im.rgb(20, HEIGHT // 2), BACKGROUND):
        return None
    # Left of its centred label; the badge above stays further left.
    found = runs(im, CENTRE_X - 145, 0, HEIGHT, lambda c: near(c, PRIMARY), 24)
    return found[0] if len(found) == 1 else None


def card_error(im, button):
    """Whether an error text shows under the sign-in button."""
    return any(reddish(im.rgb(x, y)) for y in range(button[1], min(HEIGHT, button[1] + 90))
               for x in range(CENTRE_X - 160, CENTRE_X + 160, 2))


def workspace(im):
    return near(im.rgb(RAIL // 2, HEIGHT // 2), SIDEBAR) and not near(im.rgb(20, HEIGHT // 2), BACKGROUND)


def people_page(im):
    return workspace(im) and near(im.rgb(RAIL + CONTACTS // 2, HEIGHT // 2), SIDEBAR)


FIRST_CONTACT = (RAIL + CONTACTS // 2, 12 + 48 + 8 + 16)  # under the column's 48 px heading


def first_contact(im):
    """Whether the contacts column shows a first row: its icon and label, not the muted hint of an
    empty list that stands in the same place."""
    x, y = FIRST_CONTACT
    return people_page(im) and any(foreground_text(im.rgb(x, y + dy))
                                   for x in range(RAIL + 12, RAIL + CONTACTS - 12) for dy in (-4, 0, 4))


def open_first_contact(c):
    wait_until(lambda: first_contact(c.grab()), 10, f"a contact in the window of {c.name}")
    c.click(*FIRST_CONTACT)
    wait_until(lambda: composer(c.grab()), 10, f"the contact's room in the window of {c.name}")


def main_left(im):
    return RAIL + CONTACTS if people_page(im) else RAIL


def composer(im):
    """The composer box (top, bottom), found by its background in its left padding."""
    x = main_left(im) + COMPOSER_MARGIN + 4
    found = runs(im, x, HEADER, HEIGHT, lambda c: near(c, SIDEBAR), 40)
    return found[-1] if found else None


def error_line(im):
    left = main_left(im)
    return any(reddish(im.rgb(x, y)) for y in range(HEIGHT - 44, HEIGHT - 4)
               for x in range(left + ROW_PAD, left + ROW_PAD + 300, 2))


def bubbles(im):
    """The timeline's bubbles from the top: ("own", top) at the right, ("other", top) at the left."""
    left = main_left(im)
    box = composer(im)
    bottom = box[0] - COMPOSER_MARGIN if box else HEIGHT
    own = [("own", top) for top, _ in runs(im, WIDTH - ROW_PAD - 4, HEADER + 1, bottom, lambda c: near(c, PRIMARY), 30)]
    other = [("other", top) for top, _ in runs(im, left + ROW_PAD + 4, HEADER + 1, bottom, lambda c: near(c, MUTED), 30)]
    return sorted(own + other, key=lambda b: b[1])


def sides(im):
    return [side for side, _ in bubbles(im)]


class Suite:
    def __init__(self, args):
        self.args = args
        self.client = os.path.abspath(args.client)
        self.backend_program = os.path.abspath(args.backend)
        self.artefacts = os.path.abspath(args.artefacts)
        shutil.rmtree(self.artefacts, ignore_errors=True)
        os.makedirs(self.artefacts)
        self.tmp = tempfile.mkdtemp(prefix="talkmere-e2e-")
        self.opener_dir = os.path.join(self.tmp, "bin")
        os.makedirs(self.opener_dir)
        # The browser stand-in: records the address it is given and succeeds.
        opener = os.path.join(self.opener_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$E2E_OPENED"\n')
        os.chmod(opener, 0o755)
        self.xvfb = None
        if args.display:
            display = args.display
        else:
            self.xvfb, display = start_xvfb(*SCREEN)
        self.d = Display(display)
        self.clients = []
        self.servers = []
        self.number = 0
        self.figures = []

    def step(self, name):
        return _Step(self, name)

    def screenshots(self, label):
        for c in self.clients:
            if c.alive():
                c.screenshot(os.path.join(self.artefacts, f"{self.number:02d}-{label}-{c.name}.png"))

    def snap(self, label):
        """A screenshot within a step, of a state that the step's end no longer shows."""
        self.screenshots(f"{slug(label)}")

    def start_client(self, name, url, slot):
        c = Client(self, name, url, slot)
        self.clients.append(c)
        c.place()
        return c

    def start_backend(self, port=0):
        b = Backend(self.backend_program, os.path.join(self.artefacts, "backend.log"), port)
        self.servers.append(b)
        return b

    def docs(self, client, name):
        if self.args.docs:
            os.makedirs(self.args.docs, exist_ok=True)
            full = os.path.join(self.tmp, name)
            client.screenshot(full)
            subprocess.run(["convert", full, "-resize", "50%", "+dither", "-colors", "64", "-strip",
                            "PNG8:" + os.path.join(self.args.docs, name)], check=True)

    def close(self):
        for c in self.clients:
            c.stop()
        for s in self.servers:
            s.stop()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


class _Step:
    def __init__(self, suite, name):
        self.suite, self.name = suite, name

    def __enter__(self):
        self.suite.number += 1
        self.started = time.monotonic()
        print(f"-- step {self.suite.number:02d}: {self.name}", flush=True)

    def __exit__(self, kind, error, tb):
        s = self.suite
        label = slug(self.name)
        if kind is None:
            for c in s.clients:
                if c.proc.poll() is not None and c.proc.returncode not in (0, -15):
                    kind = AssertionError
                    error = AssertionError(f"client {c.name} ended with {c.proc.returncode}")
        if kind is not None:
            s.screenshots(label + "-FAILED")
            print(f"FAILED step {s.number:02d} ({self.name}): {error}", flush=True)
            traceback.print_exception(kind, error, tb)
            raise SystemExit(1)
        s.screenshots(label)
        print(f"   ok in {time.monotonic() - self.started:.1f} s", flush=True)
        return False


def wait_logged(backend, since, method, path_prefix, status, timeout=10):
    """Waits for a request line in the back end's log after mark `since`; returns its index."""
    def find():
        for i, line in enumerate(backend.requests(since)):
            m, _, rest = line.partition(" ")
            path, _, code = rest.rpartition(" ")
            if m == method and path.startswith(path_prefix) and code == str(status):
                return since + i + 1
        return None
    return wait_until(find, timeout, f"{method} {path_prefix}… {status} in the back end's log")


def sign_in(suite, c, backend):
    mark = backend.mark()
    button = wait_until(lambda: sign_in_button(c.grab()), 10, "the sign-in card")
    c.click(CENTRE_X, (button[0] + button[1]) // 2)
    wait_until(lambda: workspace(c.grab()), 15, "the workspace after signing in")
    with open(c.opened) as f:
        opened = f.read().split()
    assert opened and opened[-1].startswith("https://accounts.google.com/"), f"opener was given {opened}"
    wait_logged(backend, mark, "POST", "/auth/google/poll", 200)
    wait_until(lambda: composer(c.grab()), 10, "the composer")


def click_composer(c):
    # At the right end of the text area, so that the caret lands after any text there.
    box = wait_until(lambda: composer(c.grab()), 10, "the composer")
    c.click(WIDTH - COMPOSER_MARGIN - 12 - 80 - 40, (box[0] + box[1]) // 2)


def send(c, backend, text, *keys):
    """Types text into the composer and sends it with keys (Return when none); returns the log mark
    after the send."""
    mark = backend.mark()
    c.type(text)
    c.key(*(keys or ("Return",)))
    return wait_logged(backend, mark, "POST", "/api/chats/", 200)


def last_bodies(base, token, room, n):
    return [m["body"] for m in messages(base, token, room)[-n:]]


def main_flow(suite):
    backend = suite.start_backend()
    base = backend.url

    with suite.step("sign-in card"):
        a = suite.start_client("li", base, 0)
        button = wait_until(lambda: sign_in_button(a.grab()), 10, "the sign-in card")
        assert not card_error(a.grab(), button), "an error text on a fresh sign-in card"
        suite.docs(a, "sign-in.png")

    with suite.step("sign in"):
        sign_in(suite, a, backend)
        assert sides(a.grab()) == [], "messages in a fresh assistant room"
        # Reading the back end as each user: names are handed out in turn, so these two come
        # after the window's own sign-in (李雷).
        han = sign_in_as(base, "韩梅梅")
        li = sign_in_as(base, "李雷")

    with suite.step("assistant replies"):
        click_composer(a)
        send(a, backend, "Hello, assistant")
        wait_until(lambda: sides(a.grab()) == ["own", "other"], 10, "own message then the reply")
        got = messages(base, li["token"], "assistant")
        assert [m["body"] for m in got][:1] == ["Hello, assistant"] and len(got) == 2, got
        assert got[0]["sender_id"] == li["user"]["id"] and got[1]["sender_id"] == "assistant", got
        suite.docs(a, "assistant.png")

    with suite.step("Enter, Ctrl+Enter and Shift+Enter"):
        a.type("first line")
        a.key("shift+Return")
        send(a, backend, "second line", "ctrl+Return")
        send(a, backend, "plain enter", "Return")
        wait_until(lambda: len(messages(base, li["token"], "assistant")) == 6, 10, "the replies")
        own = [m["body"] for m in messages(base, li["token"], "assistant") if m["sender_id"] == li["user"]["id"]]
        assert own == ["Hello, assistant", "first line\nsecond line", "plain enter"], own

    with suite.step("two people chat"):
        b = suite.start_client("han", base, 1)
        sign_in(suite, b, backend)
        for c in (a, b):
            c.click(*PEOPLE_BUTTON)
            wait_until(lambda: people_page(c.grab()), 10, f"the people page of {c.name}")
        # One other person each: the first contact row.
        for c in (a, b):
            open_first_contact(c)
        click_composer(a)
        click_composer(b)
        for sender, receiver, text in ((a, b, "Hi Han, this is Li"), (b, a, "Hi Li, Han here")):
            before, sent_before = sides(receiver.grab()), sides(sender.grab())
            send(sender, backend, text)
            sent = time.monotonic()
            wait_until(lambda: sides(receiver.grab()) == before + ["other"], 2 * SYNC_PASS + 2,
                       f"{text!r} in the window of {receiver.name}")
            seen = time.monotonic() - sent
            suite.figures.append(f"{receiver.name} saw the message {seen:.2f} s after it was sent")
            assert seen <= 2 * SYNC_PASS + 0.5, f"seen after {seen:.2f} s, more than two passes"
            wait_until(lambda: sides(sender.grab()) == sent_before + ["own"], 5, f"own bubble of {sender.name}")
        got = messages(base, li["token"], han["user"]["id"])
        assert [(m["sender_id"], m["body"]) for m in got] == [
            (li["user"]["id"], "Hi Han, this is Li"), (han["user"]["id"], "Hi Li, Han here")], got
        suite.docs(a, "people.png")

    with suite.step("drafts survive room switches"):
        a.type("draft for Han")
        a.click(*ASSISTANT_BUTTON)
        wait_until(lambda: not people_page(a.grab()) and workspace(a.grab()), 10, "the assistant page")
        click_composer(a)
        a.type("draft for the assistant")
        a.click(*PEOPLE_BUTTON)
        wait_until(lambda: people_page(a.grab()) and composer(a.grab()), 10, "back in Han's room")
        send(a, backend, "", "Return")
        assert last_bodies(base, li["token"], han["user"]["id"], 1) == ["draft for Han"]
        a.click(*ASSISTANT_BUTTON)
        wait_until(lambda: not people_page(a.grab()), 10, "the assistant page")
        send(a, backend, "", "Return")
        wait_until(lambda: len(messages(base, li["token"], "assistant")) == 8, 10, "the reply")
        assert last_bodies(base, li["token"], "assistant", 2)[0] == "draft for the assistant"

    with suite.step("sign out"):
        mark = backend.mark()
        a.click(*LOGOUT_BUTTON)
        wait_until(lambda: sign_in_button(a.grab()), 10, "the sign-in card after signing out")
        wait_logged(backend, mark, "POST", "/api/logout", 200)
        assert not card_error(a.grab(), sign_in_button(a.grab())), "an error after signing out"

    a.stop()
    with suite.step("back end restarted without its tokens"):
        port = backend.port
        backend.stop()
        backend = suite.start_backend(port)
        mark = backend.mark()
        wait_logged(backend, mark, "GET", "/api/", 401, timeout=10)
        button = wait_until(lambda: sign_in_button(b.grab()), 10, "the sign-in card")
        wait_until(lambda: card_error(b.grab(), button), 5, "the expiry text on the card")
    b.stop()
    return backend


def measure_frames(suite, c, samples, holding):
    """Times from a key press to the first presented frame showing the typed character, for keys typed
    at the end of the composer's text; `holding()` must stay true throughout. Returns milliseconds."""
    im = c.grab()
    box = composer(im)
    left = main_left(im) + COMPOSER_MARGIN + 12
    right = WIDTH - COMPOSER_MARGIN - 12 - 80
    top, bottom = box[0] + 12, box[1] - 12

    def ink_end(image, x0):
        for x in range(image.width - 1, -1, -1):
            if any(bright(image.rgb(x, y)) for y in range(image.height)):
                return x0 + x
        return None

    def text_end():
        return ink_end(suite.d.grab(c.x0 + left, c.y0 + top, right - left, bottom - top), left)

    end = text_end()
    assert end is not None, "the composer holds no text to type after"
    c.focus()
    times = []
    for _ in range(samples):
        assert holding(), "the request no longer hangs"
        # Right of the caret nothing is drawn until the character comes; the caret's blink stays left.
        x = end + 4
        started = time.perf_counter()
        suite.d.tap("x")
        while ink_end(suite.d.grab(c.x0 + x, c.y0 + top, right - x, bottom - top), x) is None:
            if time.perf_counter() - started > 5:
                raise AssertionError("a typed character did not show within 5 s")
            time.sleep(0.001)  # leaves the processor to the window while polling
        times.append((time.perf_counter() - started) * 1000)
        end = text_end()
    assert holding(), "the request no longer hangs"
    return times


def fault_flow(suite, backend):
    proxy = FaultProxy(backend.url)
    base = backend.url

    with suite.step("sign in through the proxy"):
        c = suite.start_client("faults", proxy.url, 0)
        sign_in(suite, c, backend)
        han = sign_in_as(base, "韩梅梅")
        me = sign_in_as(base, "李雷")
        c.click(*PEOPLE_BUTTON)
        wait_until(lambda: people_page(c.grab()), 10, "the people page")
        open_first_contact(c)
        click_composer(c)
        c.type("kept draft")
        c.click(*ASSISTANT_BUTTON)
        wait_until(lambda: not people_page(c.grab()), 10, "the assistant page")
        click_composer(c)
        # Ends in a letter: the frame timing looks for ink right of the text's last glyph.
        text = "kept text"
        c.type(text)

    def no_error_then(what):
        wait_until(lambda: not error_line(c.grab()), REQUEST_LIMIT + 10, what)

    with suite.step("frame time with nothing pending"):
        times = measure_frames(suite, c, 10, lambda: True)
        text += "x" * len(times)
        suite.figures.append(f"frame after an input event, no request pending: worst {max(times):.1f} ms, "
                             f"median {statistics.median(times):.1f} ms over {len(times)} keys")

    with suite.step("back end stopped, then back"):
        proxy.down()
        wait_until(lambda: error_line(c.grab()), 10, "the error line")
        suite.snap("unreachable")
        proxy.up()
        no_error_then("the error line to go after the back end returned")

    with suite.step("slow answer within the limit"):
        count = len(proxy.served)
        proxy.fault("slow", count=1, delay=REQUEST_LIMIT - 4)
        wait_until(lambda: proxy.hanging, 5, "a held request")
        c.type(" slow")
        text += " slow"
        # Until the held answer comes, the window shows no error.
        deadline = time.monotonic() + REQUEST_LIMIT + 5
        while proxy.hanging:
            assert not error_line(c.grab()), "an error line for an answer within the limit"
            assert time.monotonic() < deadline, "the held answer never went out"
            time.sleep(0.1)
        assert proxy.served[count][0] == "slow", proxy.served[count:]
        no_error_then("no error after the slow answer")

    with suite.step("no answer at all"):
        proxy.fault("hang")
        wait_until(lambda: proxy.hanging, 5, "a hanging request")
        hung = time.monotonic()
        times = measure_frames(suite, c, 20, lambda: proxy.hanging and time.monotonic() - hung < REQUEST_LIMIT - 2)
        text += "x" * len(times)
        worst = max(times)
        suite.figures.append(f"frame after an input event while a request hangs: worst {worst:.1f} ms, "
                             f"median {statistics.median(times):.1f} ms over {len(times)} keys "
                             f"(bar {suite.args.frame_bar:g} ms)")
        print("   " + suite.figures[-1], flush=True)
        assert worst < suite.args.frame_bar, f"a frame took {worst:.1f} ms after its input event: {times}"
        wait_until(lambda: error_line(c.grab()), REQUEST_LIMIT + 5, "the error line after the limit")
        suite.snap("timed out")
        proxy.fault("pass")
        no_error_then("recovery after the hang")

    for mode in ("reset", "malformed"):
        with suite.step(f"{mode} answers"):
            proxy.fault(mode)
            wait_until(lambda: error_line(c.grab()), 10, "the error line")
            suite.snap(mode)
            proxy.fault("pass")
            no_error_then("recovery")

    with suite.step("composer text and draft kept"):
        assert c.alive()
        mark = backend.mark()
        c.key("Return")
        wait_logged(backend, mark, "POST", "/api/chats/assistant", 200)
        got = [m["body"] for m in messages(base, me["token"], "assistant") if m["sender_id"] == me["user"]["id"]]
        assert got == [text], got
        c.click(*PEOPLE_BUTTON)
        wait_until(lambda: people_page(c.grab()) and composer(c.grab()), 10, "the contact's room")
        mark = backend.mark()
        c.key("Return")
        wait_logged(backend, mark, "POST", "/api/chats/", 200)
        assert last_bodies(base, me["token"], han["user"]["id"], 1) == ["kept draft"]
        assert c.alive() and backend.proc.poll() is None
    proxy.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--display", help="use this X display instead of a private Xvfb")
    parser.add_argument("--docs", help="also write the README's screenshots here")
    parser.add_argument("--frame-bar", type=float, default=FRAME_BAR_MS,
                        help="the frame-time bar in ms (a sanitizer build needs a looser one)")
    suite = Suite(parser.parse_args())
    started = time.monotonic()
    try:
        backend = main_flow(suite)
        fault_flow(suite, backend)
    finally:
        suite.close()
    with open(os.path.join(suite.artefacts, "figures.txt"), "w") as f:
        for line in suite.figures:
            print(line)
            f.write(line + "\n")
    print(f"e2e passed in {time.monotonic() - started:.0f} s; screenshots in {suite.artefacts}")


if __name__ == "__main__":
    main()
