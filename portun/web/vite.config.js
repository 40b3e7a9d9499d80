// Builds the two pages: one script and style sheet per page, the shared
// module with its style sheet, the icon module, the TV navigation and the
// episode dialogs as chunks of their own, Preact, hls.js with its worker, and
// the logo; every asset name carries an 8-character content hash. The
// executable embeds whatever this writes (cmake/embed_assets.cmake).
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { applyTvHead } from './src/tv/tvHead.js';

const here = import.meta.dirname;

// Which chunk a module belongs to; the pages' own modules go to their
// entries. Each name says what the chunk holds. A group takes along what its
// modules import, so the groups are formed highest priority first: the
// libraries, then the icons, then the shared module, and only then the two
// lazy chunks, which keep nothing but their own modules. The bundler adds one
// more of its own, `rolldown-runtime` (the helper behind lazy imports' module
// objects, a few hundred bytes), which no group can take.
const TV_NAVIGATION = /[\\/]src[\\/]tv[\\/](?:navigation|keys|focus|spatial|dialogFocus)\.js$/;
const DIALOGS = /[\\/]src[\\/]components[\\/](?:animeEpisodePicker|showEpisodePicker|pickerFrame|episodePlan|virtualGrid|modal)\.jsx?$/;
const SHARED = /[\\/]src[\\/](?:(?:shared|clients|components|tv)[\\/]|bothPages\.js$)|^\0vite[\\/]|^\0rolldown|rolldown[\\/]runtime/;
const CHUNK_GROUPS = [
  { name: 'preact', priority: 50, test: /[\\/]node_modules[\\/]preact[\\/]/ },
  // The worker's address (a `?url` import) belongs to the player, so that hls.js
  // itself stays a lazy import.
  { name: 'hls', priority: 50, test: (id) => /[\\/]node_modules[\\/]hls\.js[\\/]/.test(id) && !id.includes('?') },
  { name: 'icons', priority: 40, test: /[\\/]src[\\/]icons[\\/]/ },
  // The shared module: bothPages.js (the pages' seam) and the folders shared,
  // clients, components and tv but for the two lazy chunks; Vite's helpers
  // used by both pages (preloading of lazy imports) live with it rather than
  // in a chunk of their own. The seam re-exports the lazy modules too, so the
  // group must not take along what it imports.
  {
    name: 'shared', priority: 30, includeDependenciesRecursively: false,
    test: (id) => SHARED.test(id) && !TV_NAVIGATION.test(id) && !DIALOGS.test(id),
  },
  // Key handling, spatial focus and the dialog focus keeper: loaded only when
  // TV mode is on (tvMode.js imports them lazily).
  { name: 'tvNavigation', priority: 20, test: TV_NAVIGATION },
  // The episode pickers and what only they use: the catalogue loads them when
  // a picker first opens; the player page imports them from the start.
  { name: 'dialogs', priority: 20, test: DIALOGS },
];

const LOAD_EFFECTS = /[\\/]node_modules[\\/]|\.css$|[\\/]src[\\/](?:bothPages\.js|catalogue[\\/]main\.jsx|player[\\/]player\.jsx)$/;
function hasLoadEffects(id) {
  return !/[\\/]src[\\/]/.test(id) || LOAD_EFFECTS.test(id);
}

// The player imports hls.js lazily, but its page still asks the browser to
// fetch it early: a modulepreload link after the page's other preloads.
function preloadLazyChunk({ page, chunk }) {
  return {
    name: 'nalvo-preload-lazy-chunk',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle || !ctx.filename.endsWith(page)) return html;
        const target = Object.values(ctx.bundle).find((c) => c.type === 'chunk' && c.name === chunk);
        if (!target) throw new Error(`no chunk named ${chunk} to preload in ${page}`);
        const link = `<link rel="modulepreload" crossorigin href="./${target.fileName}">`;
        const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*>/g)];
        const last = preloads.at(-1);
        if (!last) throw new Error(`${page} has no modulepreload links`);
        const at = last.index + last[0].length;
        return `${html.slice(0, at)}\n    ${link}${html.slice(at)}`;
      },
    },
  };
}

// Both pages carry the TV head script inline (it must run before the style
// sheets load); it is written once, in the shared module, and placed here.
function inlineTvHeadScript() {
  const marker = '<!-- tv-head-script -->';
  const script = `<script>(${applyTvHead})(document, navigator.userAgent);</script>`;
  return {
    name: 'nalvo-inline-tv-head-script',
    transformIndexHtml: {
      order: 'pre',
      handler(html, ctx) {
        if (!html.includes(marker)) throw new Error(`${ctx.filename} lacks ${marker}`);
        return html.replace(marker, script);
      },
    },
  };
}

// Where the build writes: the CMake step passes --outDir; NALVO_WEB_OUT_DIR also works.
const outDir = process.env.NALVO_WEB_OUT_DIR || resolve(here, 'dist');

export default defineConfig({
  root: here,
  base: './',
  publicDir: false,
  logLevel: 'info',
  plugins: [inlineTvHeadScript(), preloadLazyChunk({ page: 'player.html', chunk: 'hls' })],
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    manifest: false,
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // hls.js alone is about 580 kB minified; that is expected, not a warning.
    chunkSizeWarningLimit: 800,
    rolldownOptions: {
      // The shared module re-exports everything the pages have in common,
      // TV navigation and the episode dialogs included; only the modules with
      // effects at load time (style sheets, the shared module, the pages'
      // scripts, the libraries) are kept for those effects alone, so that a
      // re-export no page uses does not pull a lazy chunk into the first load.
      treeshake: { moduleSideEffects: hasLoadEffects },
      input: {
        main: resolve(here, 'index.html'),
        player: resolve(here, 'player.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        codeSplitting: { groups: CHUNK_GROUPS },
      },
    },
  },
});
