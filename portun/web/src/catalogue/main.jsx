import { render } from 'preact';
import { IconMagnifyingGlass2, initTvMode, isTvMode } from '../shared/tvNav.js';
import logoUrl from '../logo/nalvo-logo.png';
import './main.css';

function CatalogueHeader() {
  return (
    <header class="catalogue-header">
      <img class="catalogue-logo" src={logoUrl} alt="" width="32" height="32" />
      <h1 class="catalogue-name">Nalvo</h1>
      <span class="catalogue-search-hint">
        <IconMagnifyingGlass2 class="icon" size={22} />
      </span>
    </header>
  );
}

function CataloguePage() {
  return (
    <>
      <CatalogueHeader />
      <section class="catalogue-empty" aria-live="polite">
        <p>the catalogue is coming soon ◝(ᵔᗜᵔ)◜</p>
      </section>
    </>
  );
}

const root = document.getElementById('app');
if (isTvMode()) root.classList.add('tv-layout');
render(<CataloguePage />, root);
initTvMode();
