import { render } from 'preact';
import { initTvMode } from '../bothPages.js';
import { CatalogApp } from './catalogApp.jsx';
import { startFeeds } from './earlyFeeds.js';
import './main.css';

// Asked for before the first render, which takes a frame or more.
const feeds = startFeeds();
render(
  <>
    <CatalogApp feeds={feeds} />
    <div id="overlay" />
  </>,
  document.getElementById('app'),
);
initTvMode({ navigation: true });
