import { render } from 'preact';
import { initTvMode } from '../shared/tvNav.js';
import { CatalogApp } from './catalogApp.jsx';
import './main.css';

render(
  <>
    <CatalogApp />
    <div id="overlay" />
  </>,
  document.getElementById('app'),
);
initTvMode({ navigation: true });
