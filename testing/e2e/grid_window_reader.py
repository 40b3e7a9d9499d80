#!/usr/bin/python3
"""Reads the accessible grid of grid_window_page.py as a screen reader does
and steps the page as a search does: the tree is read while the grid is
loading (no options), then a list is shown, taken away, and another shown.
After each step the listbox must name exactly the cards the page shows.
Exits 1 with what it read when a step's options never appear.
"""
import sys
import pathlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import window_driver as driver  # noqa: E402

WAIT_S = 10.0
STEPS = [
    ('show-first', ['Lanterns of Evenfall', 'Harbor Lights', 'The Quiet Orchard']),
    ('load', []),
    ('show-second', ['Harbor Lights', 'Lanterns of Evenfall']),
    ('show-first', ['Lanterns of Evenfall', 'Harbor Lights', 'The Quiet Orchard']),
    ('load', []),
    ('show-first', ['Lanterns of Evenfall', 'Harbor Lights', 'The Quiet Orchard']),
]


def listbox():
    page = driver.document()
    return page and driver.find_first(page, lambda role, name: role == 'list box' and name == 'catalog')


def option_names():
    grid = listbox()
    if not grid:
        return None
    return [driver.describe(node)[1] for node in driver.find_all(grid, lambda role, _: role == 'list item')]


def button(name):
    page = driver.document()
    return page and driver.find_first(page, lambda role, text: role == 'push button' and text == name)


def main():
    try:
        driver.wait_for('the window on the accessibility bus', driver.document)
        driver.wait_for('the empty grid, loading', lambda: option_names() == [])
        for number, (step, titles) in enumerate(STEPS, start=1):
            driver.activate(driver.wait_for(f'the {step!r} button', lambda: button(step.replace('-', ' '))))
            driver.wait_for(f'step {number} to run', lambda: button(f'done {number}'))
            driver.wait_for(f'the options after step {number} ({step}) to read {titles}',
                            lambda: option_names() == titles, WAIT_S)
    except driver.Failure as failure:
        print(f'grid_window_reader: {failure}; the listbox reads {option_names()}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
