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
    window_driver.py [--tree FILE] stays SECONDS KEY...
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
  with the play button shown (the episode waits there paused). Prints the
  readings.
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


def describe(node):
    try:
        return node.get_role_name(), node.get_name() or ''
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
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def search_field():
    page = document()
    # The catalogue's field is named by its placeholder, which says "search"
    # once the catalogue has loaded (before that it says it is fetching).
    return page and find_first(page, lambda role, name: role == 'entry' and name.startswith('search'))


def activate(node):
    if not offers(node, 'Action') or Atspi.Action.get_n_actions(node) < 1:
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


TIME_DISPLAY = re.compile(r'\b(\d+):(\d\d) / \d+:\d\d\b')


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


# How long a position must hold to count as where the episode waits paused:
# a playing one reads a second more within one.
STAY_S = 3.0


def stays(keys, seconds):
    """Presses the keys, then the time display must come to read `seconds`
    and read it for STAY_S, with the play button shown."""
    send_keys(keys)
    sent = time.monotonic()
    wait_for(f'the time display to read {seconds} s', lambda: shown_position() == seconds, 10.0)
    there = time.monotonic()
    readings = []
    while time.monotonic() - there < STAY_S:
        position = shown_position()
        readings.append(position)
        if position is not None and position != seconds:
            raise Failure(f'the time display read {position} s, not the {seconds} s it was sent to (read: {readings})')
        time.sleep(POLL_S)
    if player_button('play') is None:
        raise Failure(f'the pause button shows at {seconds} s: the episode plays (read: {readings})')
    print(f'at {seconds} s {there - sent:.1f} s after the keys, paused for {STAY_S:g} s')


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
    stay.add_argument('seconds', type=int)
    stay.add_argument('keys', nargs='+')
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
            stays(args.keys, args.seconds)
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
