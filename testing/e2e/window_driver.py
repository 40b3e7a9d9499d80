#!/usr/bin/python3
"""Drives the program's own window as assistive technology does: through the
accessible tree the web view publishes over AT-SPI, finding each control by
role and name, never by where it is drawn.

    window_driver.py [--tree FILE] search TEXT
    window_driver.py [--tree FILE] open TITLE
    window_driver.py [--tree FILE] episode TITLE NUMBER

search: types TEXT into the catalogue's search field and waits until the field
  reads exactly TEXT (typing it again if a keystroke went astray).
open: waits for the catalogue's first card to be named TITLE, activates it and
  waits for its episode picker (a dialog named TITLE) to list its episodes.
episode: activates episode NUMBER in that picker and waits for the picker to
  go (the page moves to the player).

Each waits on the page's state for up to a minute; on failure it says what it
did not find, and with --tree writes the accessible tree it saw to FILE.
Runs in the D-Bus session of the window (its accessibility bus is found there).
"""
import argparse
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
    args = parser.parse_args()
    try:
        wait_for('the window on the accessibility bus', document)
        if args.step == 'search':
            search(args.text)
        elif args.step == 'open':
            open_card(args.title)
        else:
            play_episode(args.title, args.number)
    except Failure as failure:
        print(f'window_driver {args.step}: {failure}', file=sys.stderr)
        if args.tree:
            dump(args.tree)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
