#!/usr/bin/python3
"""Drives the program's own window as assistive technology does: through the
accessible tree the web view publishes over AT-SPI, finding each control by
role and name, never by where it is drawn.

    window_driver.py [--tree FILE] search TEXT
    window_driver.py [--tree FILE] open TITLE
    window_driver.py [--tree FILE] episode TITLE NUMBER
    window_driver.py [--tree FILE] resume TITLE
    window_driver.py [--tree FILE] position [--within SECONDS] SECONDS
    window_driver.py [--tree FILE] pause-at SECONDS
    window_driver.py [--tree FILE] pause
    window_driver.py [--tree FILE] keys KEY...
    window_driver.py [--tree FILE] advances [--from-start] [--within SECONDS]
    window_driver.py [--tree FILE] ends
    window_driver.py [--tree FILE] to-end [--at SECONDS] [--within SECONDS] KEY...
    window_driver.py [--tree FILE] stays [--settled] SECONDS KEY...
    window_driver.py [--tree FILE] volume-up
    window_driver.py [--tree FILE] past-damage [--said-paused] SECONDS
    window_driver.py [--tree FILE] play-now
    window_driver.py [--tree FILE] cancel-next
    window_driver.py [--tree FILE] seek-bar FRACTION
    window_driver.py close WINDOW

search: types TEXT into the catalogue's search field and waits until the field
  reads exactly TEXT (typing it again if a keystroke went astray).
open: waits for the catalogue's first card to be named TITLE, activates it and
  waits for its episode picker (a dialog named TITLE) to list its episodes.
episode: activates episode NUMBER in that picker and waits for the picker to
  go (the page moves to the player).
resume: activates the catalogue's continue-watching card for TITLE and waits
  for it to go (the page moves to the player).
position: waits until the player's time display reads SECONDS or more; with
  --within, fails when that takes longer (an episode sent elsewhere cannot
  play through to it in time).
pause-at: waits for that, then as pause.
pause: clicks the pause button until the player shows its play button
  (the page saves the position when it pauses).
keys: presses the keys named (X keysym names: "k", "9", "Right").
advances: waits until the time display reads a position, then until it reads
  two seconds more (the picture plays on), within SECONDS (15); with
  --from-start the first position read must be 0:05 or less. Prints the first
  and last positions read and the seconds it took.
ends: waits for the up-next card (its "play now" button) to show.
to-end: reads the position, presses the keys named, 0.1 s apart (KEY@SECONDS
  holds KEY down that long; seek-bar-end clicks the seek bar at its far
  right), then reads the time display until it
  has read SECONDS (175) or more, or the up-next card showed, within --within
  SECONDS (5) of the keys, and for two seconds more. Fails on any position
  read below the one it started from: an episode sent back towards its start
  that then plays through to its end does not pass. Prints the positions read.
stays: presses the keys named as to-end does, waits until the time display
  reads SECONDS, then for three seconds more: it must read SECONDS all along,
  with the play button shown (the episode waits there paused). With
  --settled, the play button must show and the loading status (the spinner
  and what it says) be gone within 10 s of that first reading, and both hold
  for the three seconds, which then start. Prints the readings.
volume-up: the episode must be playing with the volume slider at 100 %; one
  Up arrow, then the slider's value text must read 105 % (the volume boosts
  past 100) or 100 % (it cannot), the slider stand at its 100 % mark or past
  it, and the mute button not offer to unmute, for two seconds. Prints what
  it read.
past-damage: the episode plays into segments that cannot be decoded, which
  end at SECONDS (its end, where they are its last): within 40 s of the first
  reading of the time display it must read past SECONDS, show the up-next
  card or stand ended (its whole duration with the play button), or the
  player say "playback was interrupted; please try again" with its "try
  again" button (with --said-paused, and the play button: the controls show
  it paused). Then "try again" must go on from where it stood, never reading
  0:00 (nor a second less than it stood at) until the display reads past
  SECONDS or the message comes again. All along, the display may not stand
  still with the pause button shown and nothing said for 10 s (with
  --said-paused, nor the message show with the pause button for 10 s).
  Prints what it read.
play-now: activates the up-next card's "play now".
cancel-next: activates the up-next card's "cancel" (the episode stays, ended).
seek-bar: clicks the seek bar at FRACTION of its width, as a pointer does.
close: asks the X window WINDOW (its id) to close, as a window manager's close
  button does (WM_DELETE_WINDOW); the program then ends on its own.

Each waits on the page's state for up to a minute; on failure it says what it
did not find, and with --tree writes the accessible tree it saw to FILE.
Runs in the D-Bus session of the window (its accessibility bus is found there).
"""
import argparse
import ctypes
import ctypes.util
import re
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

APP_NAME = 'nalvo'
TIMEOUT_S = 60.0
POLL_S = 0.2
# How long an activated control gets to show its effect before it is
# activated again (a card's option is replaced when the grid redraws its band).
SETTLE_S = 10.0


class Failure(Exception):
    pass


def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    found = []
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            found.append(child)
    return found


# Roles whose names tell a state that changes under the same object: a
# button's label ("play", then "pause"), a field's placeholder ("fetching
# titles...", then "search..."), a card the grid gave another title, and the
# player's status, whose element the page turns into its alert when it gives
# up (read from what was kept, the alert with its "try again" read as the
# "loading video" status bar, spinner and message at once).
CHANGING_NAMES = {'push button', 'entry', 'list item', 'status bar', 'alert', 'notification'}


def describe(node):
    """The role and name of `node`. The page's objects come from the web
    view's own process, an application on the bus whose objects keep what was
    first read (setting the window's cache mask turns caching on for every
    application without one), and nothing here runs the event loop that
    would update them: a button relabelled "play" read "pause", and a search
    field first read while the catalogue loaded never came to read
    "search...", for as long as the driver ran. Those names are read afresh;
    reading the whole tree afresh takes seconds a walk."""
    try:
        role = node.get_role_name()
        if role in CHANGING_NAMES:
            node.clear_cache()
            role = node.get_role_name()
        return role, node.get_name() or ''
    except GLib.Error:
        return None, ''


def find_all(node, wanted):
    """Every descendant of `node` (itself included) that `wanted(role, name)` accepts."""
    found, stack = [], [node]
    while stack:
        current = stack.pop()
        role, name = describe(current)
        if role is None:
            continue
        if wanted(role, name):
            found.append(current)
        stack.extend(reversed(children(current)))
    return found


def find_first(node, wanted):
    matches = find_all(node, wanted)
    return matches[0] if matches else None


def application():
    """The window's application, read afresh on every call: nothing cached."""
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if describe(app)[1] == APP_NAME:
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def document():
    app = application()
    return find_first(app, lambda role, _: role == 'document web') if app else None


def wait_for(what, probe, timeout=TIMEOUT_S):
    """Polls `probe` until it gives something other than None or False."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            result = probe()
        except GLib.Error:
            result = None
        if result not in (None, False):
            return result
        if time.monotonic() >= deadline:
            raise Failure(f'timed out waiting for {what}')
        time.sleep(POLL_S)


def offers(node, interface):
    try:
        return interface in node.get_interfaces()
    except GLib.Error:
        return False


def text_of(node):
    if not offers(node, 'Text'):
        return None
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except GLib.Error:
        # The page replaced the object while it was read (a new source
        # redraws the player).
        return None


def search_field():
    page = document()
    # The catalogue's field is named by its placeholder, which says "search"
    # once the catalogue has loaded (before that it says it is fetching).
    return page and find_first(page, lambda role, name: role == 'entry' and name.startswith('search'))


class Gone(Failure):
    """The object is no longer on the page: the page replaced it."""


def activate(node):
    if not offers(node, 'Action') or Atspi.Action.get_n_actions(node) < 1:
        # A card the grid redrew between finding and activating it answers
        # nothing: it is found again, not taken for a control without action.
        if describe(node)[0] is None:
            raise Gone('the control went from the page')
        raise Failure(f'{describe(node)} offers no action')
    Atspi.Action.do_action(node, 0)


def activate_until(what, find, done):
    """Activates what `find` gives until `done` holds; a control replaced
    under the driver (the page redrew it) is found and activated again."""
    deadline = time.monotonic() + TIMEOUT_S
    while True:
        control = wait_for(what, find, max(1.0, deadline - time.monotonic()))
        try:
            activate(control)
        except GLib.Error:
            pass
        except Gone:
            if time.monotonic() >= deadline:
                raise
            continue
        try:
            return wait_for(f'the effect of activating {what}', done, min(SETTLE_S, max(1.0, deadline - time.monotonic())))
        except Failure:
            if time.monotonic() >= deadline:
                raise


BACKSPACE = 0xff08
END = 0xff57


def focused(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.FOCUSED)
    except GLib.Error:
        return False


def press(keysym, times=1):
    for _ in range(times):
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)


def search(text):
    """Types `text` into the search field as keystrokes, once the field has
    the focus (a keystroke sent before that is lost); whatever it then reads
    other than `text` is erased and typed again."""
    deadline = time.monotonic() + TIMEOUT_S
    while True:
        field = wait_for('the search field', search_field, max(1.0, deadline - time.monotonic()))
        Atspi.Component.grab_focus(field)
        try:
            # The page may not report its focus to the tree (a window that is
            # not active); the text read back below is what counts.
            try:
                wait_for('the search field to take the focus', lambda: focused(field), 2.0)
            except Failure:
                pass
            current = text_of(field) or ''
            if current:
                press(END)
                press(BACKSPACE, len(current))
                wait_for('the search field to be empty', lambda: text_of(field) == '', 5.0)
            Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
            wait_for(f'the search field to read {text!r}', lambda: text_of(field) == text, 5.0)
            return
        except (Failure, GLib.Error):
            if time.monotonic() >= deadline:
                raise Failure(f'the search field reads {text_of(field)!r}, not {text!r}') from None


def first_card(title):
    """The grid's first card when it is named `title`: the series leads the
    search's results (on the home page it is further back)."""
    page = document()
    grid = page and find_first(page, lambda role, name: role == 'list box' and name == 'catalog')
    cards = grid and find_all(grid, lambda role, _: role == 'list item')
    return cards[0] if cards and describe(cards[0])[1] == title else None


def picker(title):
    page = document()
    return page and find_first(page, lambda role, name: role == 'dialog' and name == title)


def episode_button(title, number):
    dialog = picker(title)
    return dialog and find_first(dialog, lambda role, name: role == 'push button' and name == str(number))


def open_card(title):
    activate_until(f'the first card, named {title!r}', lambda: first_card(title), lambda: episode_button(title, 1))


def play_episode(title, number):
    activate_until(f'episode {number} in the picker of {title!r}', lambda: episode_button(title, number),
                   lambda: document() is not None and picker(title) is None)


def resume_card(title):
    """The catalogue's continue-watching card for `title`: a button whose name
    starts with what the card says and holds the title."""
    page = document()
    return page and find_first(
        page, lambda role, name: role == 'push button' and name.startswith('continue watching') and title in name)


def resume(title):
    activate_until(f'the continue-watching card of {title!r}', lambda: resume_card(title),
                   lambda: document() is not None and resume_card(title) is None)


def offers_no_resume_at(title, shown):
    """Once the catalogue has shown its search field and had a moment to
    fill its rows, no continue-watching card of `title` names `shown`."""
    wait_for('the search field', search_field)
    time.sleep(4)
    card = resume_card(title)
    name = card.get_name() if card else ''
    if shown in name:
        raise Failure(f'the catalogue still offers {name!r}')


TIME_DISPLAY = re.compile(r'\b(\d+):(\d\d) / (\d+):(\d\d)\b')


def shown_position():
    """The seconds the player's time display ("m:ss / m:ss") reads, or None."""
    page = document()
    if not page:
        return None
    for node in find_all(page, lambda role, name: True):
        for text in (describe(node)[1], text_of(node) or ''):
            # WebKitGTK may give it only inside its container's text.
            match = TIME_DISPLAY.search(text)
            if match:
                return int(match.group(1)) * 60 + int(match.group(2))
    return None


def reach_position(seconds, within=None):
    wait_for(f'the player to reach {seconds} s', lambda: (shown_position() or 0) >= seconds,
             TIMEOUT_S + seconds if within is None else within)


def player_button(name):
    page = document()
    return page and find_first(page, lambda role, label: role == 'push button' and label == name)


def pause_at(seconds):
    reach_position(seconds)
    pause()


def pause():
    """Clicks the pause button as a pointer does, until the play button shows."""
    deadline = time.monotonic() + TIMEOUT_S
    while True:
        button = wait_for('the pause button', lambda: player_button('pause'), max(1.0, deadline - time.monotonic()))
        click(button)
        try:
            wait_for('the play button', lambda: player_button('play'), 3.0)
            return
        except Failure:
            if time.monotonic() >= deadline:
                raise


def click(node, fraction=0.5):
    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    if box.width <= 0:
        raise Failure(f'{describe(node)} has no width ({box.x}, {box.y}, {box.width}x{box.height})')
    x, y = box.x + int(box.width * fraction), box.y + box.height // 2
    # A move first brings the hidden controls back, as for a viewer.
    Atspi.generate_mouse_event(x, y - 40, 'abs')
    time.sleep(0.3)
    Atspi.generate_mouse_event(x, y, 'abs')
    time.sleep(0.1)
    Atspi.generate_mouse_event(x, y, 'b1c')


def press_named(*names):
    for name in names:
        Atspi.generate_keyboard_event(keysym_of(name), None, Atspi.KeySynthType.SYM)
        time.sleep(0.1)


def keysym_of(name):
    keysym = ctypes.CDLL(ctypes.util.find_library('X11')).XStringToKeysym
    keysym.restype = ctypes.c_ulong
    keysym.argtypes = [ctypes.c_char_p]
    value = keysym(name.encode())
    if not value:
        raise Failure(f'no key named {name!r}')
    return value


def keycode_of(name):
    x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure('cannot open the display')
    keycode = x11.XKeysymToKeycode(display, keysym_of(name))
    x11.XCloseDisplay(display)
    if not keycode:
        raise Failure(f'no key code for {name!r}')
    return keycode


def advances(from_start, within):
    """The picture plays on: the time display moves two seconds past the first
    position it reads. A page that stopped answering reads nothing."""
    started = time.monotonic()
    first = wait_for('the time display', shown_position, within)
    # The first reading comes a moment after the page moved to the player.
    if from_start and first > 5:
        raise Failure(f'the episode started at {first} s, not from 0:00')
    remaining = max(1.0, within - (time.monotonic() - started))
    last = wait_for(f'the time display to move past {first + 2} s',
                    lambda: (lambda at: at if at is not None and at >= first + 2 else None)(shown_position()), remaining)
    print(f'advanced from {first} s to {last} s in {time.monotonic() - started:.1f} s')


def up_next_button():
    return player_button('play now')


# How long the end must hold once reached: the element's own jump back to the
# start came some 50 ms after the seek, and the next position read after it.
END_HOLD_S = 2.0


def send_keys(keys):
    """Presses each key named in turn, 0.1 s apart: "seek-bar-end" clicks the
    seek bar at its far right instead, and NAME@SECONDS holds the key down
    that long (the display's key repeat presses it again and again)."""
    for key in keys:
        name, held = key.partition('@')[::2]
        if key == 'seek-bar-end':
            seek_bar_click(0.999)
        elif held:
            # A key held down is named by its key code, not its symbol.
            keycode = keycode_of(name)
            Atspi.generate_keyboard_event(keycode, None, Atspi.KeySynthType.PRESS)
            time.sleep(float(held))
            Atspi.generate_keyboard_event(keycode, None, Atspi.KeySynthType.RELEASE)
        else:
            press_named(key)


def to_end(keys, at, within):
    """Sends the episode to its end and watches the time display: it must get
    there within `within` seconds and never read less than where it started."""
    start = wait_for('the time display', shown_position)
    send_keys(keys)
    sent = time.monotonic()
    readings, reached = [], None
    while True:
        position, card = shown_position(), up_next_button() is not None
        if position is not None:
            readings.append(position)
            if position < start:
                raise Failure(f'the time display read {position} s after the keys, below the {start} s '
                              f'it started from (read: {readings})')
        now = time.monotonic()
        if reached is None and ((position or 0) >= at or card):
            reached = now
        if reached is not None and now - reached >= END_HOLD_S:
            break
        if reached is None and now - sent >= within:
            raise Failure(f'the episode did not reach {at} s within {within:g} s of the keys (read: {readings})')
        time.sleep(POLL_S / 2)
    print(f'from {start} s to {readings[-1]} s, there after {reached - sent:.1f} s'
          f'{", up-next card" if up_next_button() is not None else ""}')


# What the player says while it waits, and once it gave up.
LOADING_STATUS = 'loading video'
WAITING_SAYINGS = ('buffering:', 'still loading:', 'the provider is not answering')
INTERRUPTED = 'playback was interrupted; please try again'


class PlayerView:
    """What the player page shows, read in one walk of its tree."""

    def __init__(self, page):
        self.position = None
        self.duration = None
        self.button = None  # the play button's label: "play" or "pause"
        self.loading = False  # the spinner's status shows
        self.sayings = []  # what the status and the alert say
        self.retry = None  # the "try again" button
        self.up_next = False
        for node in find_all(page, lambda role, name: True):
            self.take(node)

    def take(self, node):
        role, name = describe(node)
        text = text_of(node) or ''
        if self.position is None:
            for shown in (name, text):
                match = TIME_DISPLAY.search(shown)
                if match:
                    self.position = int(match.group(1)) * 60 + int(match.group(2))
                    self.duration = int(match.group(3)) * 60 + int(match.group(4))
                    break
        if role == 'push button' and name in ('play', 'pause'):
            self.button = name
        elif role == 'push button' and name == 'try again':
            self.retry = node
        elif role == 'push button' and name == 'play now':
            self.up_next = True
        if name == LOADING_STATUS:
            self.loading = True
        for shown in (name, text):
            for saying in (INTERRUPTED, *WAITING_SAYINGS):
                if saying in shown and saying not in self.sayings:
                    self.sayings.append(saying)

    @property
    def interrupted(self):
        return INTERRUPTED in self.sayings and self.retry is not None

    @property
    def waiting(self):
        """The spinner or a waiting text shows: the viewer is told the player waits."""
        return self.loading or any(saying != INTERRUPTED for saying in self.sayings)

    @property
    def ended(self):
        """At its end, paused there: the display reads the whole duration with
        the play button (where the up-next card does not follow)."""
        return bool(self.duration) and self.position is not None and self.position >= self.duration \
            and self.button == 'play'

    @property
    def silent(self):
        """The pause button with no spinner and nothing said: to the viewer
        the episode plays."""
        return self.button == 'pause' and not self.loading and not self.sayings

    def summary(self):
        shown = '--' if self.position is None else f'{self.position} s'
        told = ', '.join(repr(saying) for saying in self.sayings)
        return (f'{shown} {self.button or "no play button"}{", spinner" if self.loading else ""}'
                f'{", " + told if told else ""}{", up-next card" if self.up_next else ""}')


def player_view():
    page = document()
    return PlayerView(page) if page else None


def play_button_label():
    view = player_view()
    return view.button if view else None


class Readings:
    """What was read, kept as it changed, with the seconds since the start."""

    def __init__(self):
        self.started = time.monotonic()
        self.changes = []

    def add(self, view):
        summary = view.summary() if view else 'no page'
        if not self.changes or self.changes[-1][1] != summary:
            self.changes.append((time.monotonic() - self.started, summary))

    def __str__(self):
        return '; '.join(f'{at:.1f} s: {summary}' for at, summary in self.changes)


# How long a paused seek may take to show its picture and drop the spinner.
PAUSED_SEEK_S = 10.0


def settled(view, seconds):
    return view is not None and view.position == seconds and view.button == 'play' and not view.waiting


# How long a position must hold to count as where the episode waits paused:
# a playing one reads a second more within one.
STAY_S = 3.0


def stays(keys, seconds, settle=False):
    """Presses the keys, then the time display must come to read `seconds`
    and read it for STAY_S, with the play button shown; with `settle`, the
    play button and no loading status must come within PAUSED_SEEK_S and
    hold as well."""
    send_keys(keys)
    sent = time.monotonic()
    readings = Readings()
    reach_exactly(seconds, readings)
    there = time.monotonic()
    if settle:
        settle_at(seconds, readings)
    held = time.monotonic()
    while time.monotonic() - held < STAY_S:
        view = player_view()
        readings.add(view)
        position = view.position if view else None
        if position is not None and position != seconds:
            raise Failure(f'the time display read {position} s, not the {seconds} s it was sent to (read: {readings})')
        if settle and not settled(view, seconds):
            raise Failure(f'at {seconds} s, paused, the player came to show {readings.changes[-1][1]} '
                          f'(read: {readings})')
        time.sleep(POLL_S)
    if player_view() is None or play_button_label() != 'play':
        raise Failure(f'the pause button shows at {seconds} s: the episode plays (read: {readings})')
    settled_after = f', settled {held - there:.1f} s later' if settle else ''
    print(f'at {seconds} s {there - sent:.1f} s after the keys{settled_after}, paused for {STAY_S:g} s'
          f'{f" (read: {readings})" if settle else ""}')


# How long the time display gets to read where the keys sent the episode.
SENT_WITHIN_S = 10.0


def reach_exactly(seconds, readings):
    """Waits for the time display to read `seconds`, keeping what it read."""
    deadline = time.monotonic() + SENT_WITHIN_S
    while True:
        view = player_view()
        readings.add(view)
        if view and view.position == seconds:
            return
        if time.monotonic() >= deadline:
            raise Failure(f'the time display did not read {seconds} s within {SENT_WITHIN_S:g} s of the keys '
                          f'(read: {readings})')
        time.sleep(POLL_S / 2)


def settle_at(seconds, readings):
    """Waits for the play button with no loading status, the display reading
    `seconds` all along."""
    deadline = time.monotonic() + PAUSED_SEEK_S
    while True:
        view = player_view()
        readings.add(view)
        if view and view.position is not None and view.position != seconds:
            raise Failure(f'the time display read {view.position} s, not the {seconds} s it was sent to '
                          f'(read: {readings})')
        if settled(view, seconds):
            return
        if time.monotonic() >= deadline:
            raise Failure(f'{PAUSED_SEEK_S:g} s after the time display read {seconds} s the player still shows '
                          f'{readings.changes[-1][1]}, not the play button alone (read: {readings})')
        time.sleep(POLL_S)


class VolumeView:
    """The volume as the control shows it: the slider's value text (its
    aria-valuetext), its position and the top of its range (200 where the
    upper half boosts past 100 %), and whether the mute button offers to
    unmute."""

    def __init__(self, slider, mute):
        attributes = slider.get_attributes() or {}
        try:
            text = Atspi.Value.get_text(slider)
        except (GLib.Error, AttributeError):
            text = None
        self.text = text or attributes.get('valuetext')
        self.position = Atspi.Value.get_current_value(slider)
        self.top = Atspi.Value.get_maximum_value(slider)
        self.muted = mute is not None and describe(mute)[1] == 'unmute'

    def __str__(self):
        return f'{self.text} at {self.position:g} of {self.top:g}{", muted" if self.muted else ""}'

    def at_least_full(self):
        """105 % with a boost or 100 % without one, shown as such: the slider
        at its 100 % mark or past it, not muted."""
        return self.text in ('105%', '100%') and self.position >= 100 and not self.muted


def volume_view():
    page = document()
    if not page:
        return None
    slider = find_first(page, lambda role, name: role == 'slider' and name == 'volume')
    mute = find_first(page, lambda role, name: role == 'push button' and name in ('mute', 'unmute'))
    try:
        return VolumeView(slider, mute) if slider else None
    except GLib.Error:
        return None


# How long the volume must hold once the key changed it (or, unchanged, once
# the key was pressed): the element may be muted a moment after the key, as
# an audio graph takes its sound.
VOLUME_SHOWN_S = 2.0


def volume_up():
    """One Up arrow on a playing episode at 100 %: 105 % with a boost, 100 %
    without one, never less, nor muted."""
    before = wait_for('the volume slider', volume_view, 10.0)
    label = wait_for('the play button', play_button_label, 10.0)
    if before.text != '100%' or before.muted or label != 'pause':
        raise Failure(f'before the Up arrow the volume reads {before} with the {label} button shown, '
                      f'not 100% with the episode playing')
    press_named('Up')
    since = time.monotonic()
    read, changed = [], False
    while time.monotonic() - since < VOLUME_SHOWN_S:
        view = volume_view()
        if view is not None:
            if not read or str(read[-1]) != str(view):
                read.append(view)
            if not changed and str(view) != str(before):
                changed, since = True, time.monotonic()
        time.sleep(POLL_S / 2)
    shown = '; '.join(str(view) for view in read)
    wrong = [view for view in read if not view.at_least_full()]
    if wrong or not read:
        raise Failure(f'one Up arrow from {before} and the volume read {wrong[0] if wrong else "nothing"} '
                      f'(read: {shown})')
    print(f'one Up arrow from {before}: the volume reads {read[-1]} (read: {shown})')


# How long an episode gets to go past a segment it cannot decode, or to say
# that it cannot, from the first reading of its time display; and how long its
# display may stand still with the pause button while nothing is said, or the
# message show while the controls still say the episode plays. Where the
# pipeline stands still on it without an error, the player gives each stall
# some seconds, recovers the source once, and, playing the automatic quality,
# tries a source without 4k, recovered once as well: four stalls before it
# says so.
DAMAGE_WITHIN_S = 40.0
SILENT_STALL_S = 10.0


class Standing:
    """How long one state has held in a row; None is no state at all."""

    def __init__(self):
        self.state, self.since = None, time.monotonic()

    def held(self, state, now):
        if state is None or state != self.state:
            self.state, self.since = state, now
            return 0.0
        return now - self.since


def watch_damage(end, floor, readings, said_paused):
    """Reads the player until the display reads past `end`, the up-next card
    shows or the episode stands ended ("past"), or the interrupted message
    shows with its "try again" button ("interrupted"; with `said_paused`,
    and the play button); gives that, the view and the positions read. Any
    position below `floor` fails; so does a display that stands still for
    SILENT_STALL_S with the pause button while nothing is said, and, with
    `said_paused`, a message that shows that long with the pause button: the
    viewer is told nothing stopped, or that it plays while it cannot."""
    deadline = None
    positions = []
    frozen, contradicted = Standing(), Standing()
    while True:
        view = player_view()
        readings.add(view)
        now = time.monotonic()
        if view and view.position is not None:
            positions.append(view.position)
            # An episode that never starts, its spinner turning at 0:00
            # (a segment of garbage may stop the pipeline before its first
            # frame), fails as well.
            if deadline is None:
                deadline = now + DAMAGE_WITHIN_S
            if view.position < floor:
                raise Failure(f'the time display read {view.position} s, below the {floor} s it stood at '
                              f'(read: {readings})')
        if view and (view.up_next or view.ended or (view.position or 0) > end):
            return 'past', view, positions
        if view and view.interrupted and (view.button == 'play' or not said_paused):
            return 'interrupted', view, positions
        if frozen.held(('silent', view.position) if view and view.silent else None, now) >= SILENT_STALL_S:
            raise Failure(f'the time display stood at {view.position} s for {SILENT_STALL_S:g} s with the pause '
                          f'button shown and nothing said (read: {readings})')
        said = said_paused and view and view.interrupted
        if contradicted.held(('said', view.button) if said else None, now) >= SILENT_STALL_S:
            raise Failure(f'the player said {INTERRUPTED!r} for {SILENT_STALL_S:g} s with the '
                          f'{view.button or "no play"} button shown, not the play button (read: {readings})')
        if deadline is None and now - readings.started >= TIMEOUT_S:
            raise Failure(f'the time display read nothing for {TIMEOUT_S:g} s (read: {readings})')
        if deadline is not None and now >= deadline:
            raise Failure(f'{DAMAGE_WITHIN_S:g} s after the time display first read {positions[0]} s the episode '
                          f'neither went past {end} s nor said {INTERRUPTED!r}'
                          f'{" with the play button" if said_paused else ""} (read: {readings})')
        time.sleep(POLL_S / 2)


def try_again(readings):
    """Activates "try again" and waits for the message to go: the player
    started over (the message may come again once it meets the damage). A
    button that showed no effect within SETTLE_S is activated again."""
    deadline = time.monotonic() + 2 * SETTLE_S
    activated = None
    while True:
        view = player_view()
        readings.add(view)
        if view and not view.interrupted:
            return
        now = time.monotonic()
        if view and view.retry is not None and (activated is None or now - activated >= SETTLE_S):
            try:
                activate(view.retry)
            except (GLib.Error, Gone):
                pass
            activated = now
        if now >= deadline:
            raise Failure(f'"try again" left the message up for {2 * SETTLE_S:g} s (read: {readings})')
        time.sleep(POLL_S / 2)


def went_past(end, view):
    return f'went past {end} s{" to its end" if view.up_next or view.ended else ""}'


def past_damage(end, said_paused):
    """The episode goes past segments it cannot decode, or says so (with
    `said_paused`, with the controls showing it paused) and goes on from
    where it stood when asked to try again."""
    readings = Readings()
    outcome, view, _ = watch_damage(end, 0, readings, said_paused)
    if outcome == 'past':
        print(f'{went_past(end, view)} (read: {readings})')
        return
    stood = view.position or 0
    # Where it stood, or the second before (the display may show the next
    # second of a time that has not quite got there); 0:00 never passes.
    floor = max(1, stood - 1) if stood > 0 else 0
    try_again(readings)
    again, view, positions = watch_damage(end, floor, readings, said_paused)
    if not positions:
        raise Failure(f'after "try again" the time display read nothing before the message came again '
                      f'(read: {readings})')
    print(f'said the playback was interrupted at {stood} s; after "try again" '
          f'{went_past(end, view) if again == "past" else "said it again"} (read: {readings})')


def seek_bar_click(fraction):
    page = document()
    bar = page and find_first(page, lambda role, name: role == 'slider' and name == 'seek')
    if not bar:
        raise Failure('no seek bar')
    click(bar, fraction)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', XClientMessageEvent), ('pad', ctypes.c_long * 24)]


def close_window(window):
    """Sends WM_DELETE_WINDOW to `window`, which is what a window manager does
    for its close button: the display here has no window manager to ask."""
    x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure('cannot open the display')
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b'WM_PROTOCOLS', 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
    event.xclient.data[1] = 0  # CurrentTime
    sent = x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    if not sent:
        raise Failure(f'the close request to window {window} was not sent')


def dump(path):
    with open(path, 'w', encoding='utf-8') as out:
        desktop = Atspi.get_desktop(0)
        stack = [(app, 0) for app in reversed(children(desktop))]
        while stack:
            node, depth = stack.pop()
            role, name = describe(node)
            text = None
            try:
                text = text_of(node)
            except GLib.Error:
                pass
            shown = f' text={text!r}' if text else ''
            out.write(f'{"  " * depth}[{role}] {name!r}{shown}\n')
            stack.extend((child, depth + 1) for child in reversed(children(node)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--tree', help='where to write the accessible tree if a step fails')
    steps = parser.add_subparsers(dest='step', required=True)
    steps.add_parser('search').add_argument('text')
    steps.add_parser('open').add_argument('title')
    episode = steps.add_parser('episode')
    episode.add_argument('title')
    episode.add_argument('number', type=int)
    steps.add_parser('resume').add_argument('title')
    no_resume = steps.add_parser('no-resume-at')
    no_resume.add_argument('title')
    no_resume.add_argument('shown')
    position = steps.add_parser('position')
    position.add_argument('--within', type=float)
    position.add_argument('seconds', type=int)
    steps.add_parser('pause-at').add_argument('seconds', type=int)
    steps.add_parser('pause')
    steps.add_parser('keys').add_argument('keys', nargs='+')
    advance = steps.add_parser('advances')
    advance.add_argument('--from-start', action='store_true')
    advance.add_argument('--within', type=float, default=15.0)
    steps.add_parser('ends')
    end = steps.add_parser('to-end')
    end.add_argument('--at', type=int, default=175)
    end.add_argument('--within', type=float, default=5.0)
    end.add_argument('keys', nargs='+')
    stay = steps.add_parser('stays')
    stay.add_argument('--settled', action='store_true')
    stay.add_argument('seconds', type=int)
    stay.add_argument('keys', nargs='+')
    steps.add_parser('volume-up')
    damage = steps.add_parser('past-damage')
    damage.add_argument('--said-paused', action='store_true')
    damage.add_argument('seconds', type=int)
    steps.add_parser('play-now')
    steps.add_parser('cancel-next')
    steps.add_parser('seek-bar').add_argument('fraction', type=float)
    steps.add_parser('close').add_argument('window', type=int)
    args = parser.parse_args()
    try:
        if args.step == 'close':
            close_window(args.window)
            return 0
        wait_for('the window on the accessibility bus', document)
        if args.step == 'search':
            search(args.text)
        elif args.step == 'open':
            open_card(args.title)
        elif args.step == 'episode':
            play_episode(args.title, args.number)
        elif args.step == 'position':
            reach_position(args.seconds, args.within)
        elif args.step == 'pause-at':
            pause_at(args.seconds)
        elif args.step == 'pause':
            pause()
        elif args.step == 'keys':
            press_named(*args.keys)
        elif args.step == 'advances':
            advances(args.from_start, args.within)
        elif args.step == 'ends':
            started = time.monotonic()
            wait_for('the up-next card', up_next_button)
            print(f'the up-next card after {time.monotonic() - started:.1f} s')
        elif args.step == 'to-end':
            to_end(args.keys, args.at, args.within)
        elif args.step == 'stays':
            stays(args.keys, args.seconds, args.settled)
        elif args.step == 'volume-up':
            volume_up()
        elif args.step == 'past-damage':
            past_damage(args.seconds, args.said_paused)
        elif args.step == 'play-now':
            activate_until('the up-next card\'s "play now"', up_next_button, lambda: up_next_button() is None)
        elif args.step == 'cancel-next':
            activate_until('the up-next card\'s "cancel"', lambda: up_next_button() and player_button('cancel'),
                           lambda: up_next_button() is None)
        elif args.step == 'seek-bar':
            seek_bar_click(args.fraction)
        elif args.step == 'no-resume-at':
            offers_no_resume_at(args.title, args.shown)
        else:
            resume(args.title)
    except Failure as failure:
        print(f'window_driver {args.step}: {failure}', file=sys.stderr)
        if args.tree:
            dump(args.tree)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
