#!/usr/bin/python3
"""A bare WebKitGTK window showing the catalogue's accessible grid alone: a
canvas whose options come from the page's own GridOptions module, and buttons
that give it a list, take it away while loading, or give another, as a search
does. grid_window_test.sh reads the window's accessible tree between them.

    grid_window_page.py <portun/web/src/catalogue>
"""
import pathlib
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html>
<html><body>
<div id="steps">
  <button id="show-first">show first</button>
  <button id="show-second">show second</button>
  <button id="load">load</button>
</div>
<div class="catalog-canvas-area" style="position: relative">
  <canvas class="catalog-canvas" width="400" height="300" tabindex="0" role="listbox" aria-label="catalog"></canvas>
  <div class="catalog-canvas-options" style="position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%)"></div>
</div>
<script type="module">
import { GridOptions } from '__MODULE__';
const canvas = document.querySelector('canvas');
const options = new GridOptions(canvas, document.querySelector('.catalog-canvas-options'), 'card-');
const lists = {
  'show-first': ['Lanterns of Evenfall', 'Harbor Lights', 'The Quiet Orchard'],
  'show-second': ['Harbor Lights', 'Lanterns of Evenfall'],
};
let generation = 0;
let done = 0;
function show(titles) {
  generation += 1;
  options.sync({ first: 0, last: titles.length, count: titles.length, generation,
    cardOf: (index) => ({ title: titles[index] }), loading: false }, 0);
}
function load() {
  generation += 1;
  options.sync({ first: 0, last: 0, count: 0, generation, cardOf: () => null, loading: true }, -1);
}
// Each step ends by putting a new button named after it in the page, a new
// node that the tree publishes whatever the grid does, so the reader knows the
// step has run.
function finished() {
  done += 1;
  const mark = document.createElement('button');
  mark.textContent = `done ${done}`;
  document.getElementById('marks').replaceChildren(mark);
}
for (const [id, titles] of Object.entries(lists)) {
  document.getElementById(id).addEventListener('click', () => { show(titles); finished(); });
}
document.getElementById('load').addEventListener('click', () => { load(); finished(); });
load();
</script>
<div id="marks"></div>
</body></html>
"""


def main():
    module = (pathlib.Path(sys.argv[1]).resolve() / 'gridOptions.js').as_uri()
    GLib.set_prgname('nalvo')
    GLib.set_application_name('nalvo')
    window = Gtk.Window(title='nalvo')
    window.set_default_size(800, 600)
    view = WebKit2.WebView()
    settings = view.get_settings()
    # The page is a file: its module is beside the page's sources.
    settings.set_allow_file_access_from_file_urls(True)
    view.load_html(PAGE.replace('__MODULE__', module), module)
    window.add(view)
    window.connect('destroy', Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == '__main__':
    main()
