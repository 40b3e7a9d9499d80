// A page for the browser tests: the shared module's components mounted one
// scenario at a time, with what they hand back collected on the window.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import * as nalvo from '../../src/bothPages.js';

const played = [];
const closed = [];

function TwoModals() {
  const [open, setOpen] = useState({ a: true, b: true });
  const [closing, setClosing] = useState({ a: false, b: false });
  const Modal = ({ name }) => {
    const { modalStateClass, onAnimationEnd } = nalvo.useModal({
      visible: open[name],
      isClosing: closing[name],
      onRequestClose: () => setClosing((c) => ({ ...c, [name]: true })),
      onCloseComplete: () => {
        setOpen((o) => ({ ...o, [name]: false }));
        setClosing((c) => ({ ...c, [name]: false }));
      },
    });
    if (!open[name]) return null;
    return (
      <div id={`modal-${name}`} class={`popup ${modalStateClass}`} onAnimationEnd={onAnimationEnd}>
        <button type="button" class="close" onClick={() => setClosing((c) => ({ ...c, [name]: true }))}>close {name}</button>
      </div>
    );
  };
  return <><Modal name="a" /><Modal name="b" /></>;
}

function Grid({ count, columns }) {
  const items = Array.from({ length: count }, (_, i) => i + 1);
  const { gridRef, range, visibleItems } = nalvo.useVirtualGrid(items, true);
  return (
    <div ref={gridRef} id="grid" style={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, 60px)`, gap: '6px' }}>
      {range.topSpacer > 0 && <div class="episode-picker-virtual-spacer" style={{ gridColumn: '1 / -1', height: `${range.topSpacer}px` }} />}
      {visibleItems.map((n) => <button key={n} type="button" style={{ height: '36px' }}>{n}</button>)}
      {range.bottomSpacer > 0 && <div class="episode-picker-virtual-spacer" style={{ gridColumn: '1 / -1', height: `${range.bottomSpacer}px` }} />}
    </div>
  );
}

function Picker({ kind, props }) {
  const [visible, setVisible] = useState(true);
  const Component = kind === 'show' ? nalvo.ShowEpisodePicker : nalvo.AnimeEpisodePicker;
  return (
    <>
      <button type="button" id="opener" onClick={() => setVisible(true)}>open</button>
      <Component
        {...props}
        visible={visible}
        onPlay={(...args) => played.push(args)}
        onClose={() => { closed.push(true); setVisible(false); }}
      />
    </>
  );
}

function TvLayout() {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <input type="search" id="search" />
      <div class="row" style={{ display: 'flex', gap: '40px', margin: '20px' }}>
        {['a', 'b', 'c'].map((id) => <button type="button" id={id} style={{ width: '80px', height: '40px' }}>{id}</button>)}
      </div>
      <button type="button" id="below" style={{ width: '80px', height: '40px', marginLeft: '160px' }}>below</button>
      <div role="tablist" id="tabs">
        {['t1', 't2', 't3'].map((id) => <button type="button" role="tab" id={id} onClick={() => window.tabClicks.push(id)}>{id}</button>)}
      </div>
      <button type="button" id="open-dialog" onClick={() => setOpen(true)}>open dialog</button>
      {open && (
        <div class="popup modal-visible" id="dialog" style={{ display: 'block' }}>
          <button type="button" class="modal-close-btn" id="dialog-close" onClick={() => setOpen(false)}>x</button>
          <button type="button" class="episode-selector-button" id="dialog-episode">1</button>
        </div>
      )}
    </div>
  );
}

const scenarios = { twoModals: TwoModals, grid: Grid, picker: Picker, tvLayout: TvLayout };

window.tabClicks = [];
window.harness = {
  nalvo,
  played,
  closed,
  mount(name, props = {}) {
    const Scenario = scenarios[name];
    render(<Scenario {...props} />, document.getElementById('app'));
  },
};
