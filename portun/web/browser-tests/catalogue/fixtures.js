// Small catalogue replies in the shapes the metadata routes and the outside
// APIs give, and posters made on the spot.
import { crc32, deflateSync } from 'node:zlib';
import { json } from '../../tests/support/fakes.js';

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A solid-colour RGB PNG with a lighter band, so a drawn poster is easy to tell.
export function posterPng([r, g, b], width = 60, height = 90) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) raw.set(y < height / 3 ? [255, 255, 255] : [r, g, b], row + 1 + x * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const POSTER = posterPng([200, 40, 40]);

const tmdbImage = (name) => `https://image.tmdb.org/t/p/w342/${name}.jpg`;

export function title(type, id, name, extra = {}) {
  return { id: String(id), type, title: name, year: 2001, rating: 7.4, posterUrl: tmdbImage(`${type}${id}`), ...extra };
}

export const MOVIES = [title('movie', 101, 'Spirited Away'), title('movie', 102, 'Blade Runner'), title('movie', 103, 'Paprika')];
export const SHOWS = [title('tv', 201, 'Breaking Bad'), title('tv', 202, 'Dark')];

export function anilistMedia(id, name, extra = {}) {
  return {
    id, idMal: id + 1000, title: { english: name, romaji: name, native: null },
    coverImage: { large: `https://s4.anilist.co/file/anilistcdn/media/anime/cover/large/bx${id}.jpg`, medium: null },
    startDate: { year: 2019 }, averageScore: 84, format: 'TV', episodes: 12, isAdult: false, ...extra,
  };
}

export const ANIME = [anilistMedia(1, 'Frieren'), anilistMedia(2, 'Mushishi')];

export const page = (results) => json({ page: 1, totalPages: 1, totalResults: results.length, results });
export const anilistPage = (media) => json({ data: { Page: { media } } });

// The catalogue's usual fakes: feeds, searches, details and posters;
// `overrides(call)` may answer first.
// With `split`, each discover category holds its own third of the titles, so a
// large catalogue is sent (and checked by the page) once, not three times.
const CATEGORIES = ['trending', 'popular', 'top_rated'];

export function catalogueReplies({
  overrides = () => null, anime = ANIME, movies = MOVIES, shows = SHOWS, split = false,
} = {}) {
  return async (call) => {
    const special = await overrides(call);
    if (special) return special;
    const { what } = call;
    if (what.startsWith('cover ')) return { status: 200, body: POSTER, contentType: 'image/png' };
    if (what.startsWith('proxy https://graphql.anilist.co')) {
      const body = JSON.parse(call.body ?? '{}');
      if (/TRENDING_DESC/.test(body.query)) return anilistPage(anime);
      const search = String(body.variables?.search ?? '').toLowerCase();
      return anilistPage(anime.filter((m) => m.title.english.toLowerCase().includes(search)));
    }
    if (what.startsWith('proxy https://kitsu.app')) return json({ data: [], included: [] });
    if (what === '/api/watch/home?') return json([{ id: 'trending-movie', type: 'movie', results: movies.slice(0, 1) }]);
    const url = new URL(what, 'http://x');
    if (url.pathname === '/api/watch/discover') {
      const list = url.searchParams.get('type') === 'movie' ? movies : shows;
      const third = CATEGORIES.indexOf(url.searchParams.get('category'));
      return page(split ? list.filter((_, i) => i % 3 === third) : list);
    }
    if (url.pathname === '/api/watch/search') {
      const q = url.searchParams.get('q').toLowerCase();
      const list = url.searchParams.get('type') === 'movie' ? movies : shows;
      return page(list.filter((t) => t.title.toLowerCase().includes(q)));
    }
    if (url.pathname === '/api/watch/details') {
      return json({ ...title('tv', url.searchParams.get('id'), 'Breaking Bad'), seasons: [{ number: 1, episodeCount: 3 }, { number: 2, episodeCount: 2 }] });
    }
    if (url.pathname === '/api/watch/season') {
      const season = Number(url.searchParams.get('season'));
      return json({
        seriesId: url.searchParams.get('id'), number: season,
        episodes: [1, 2, 3].map((n) => ({ number: n, name: `Episode ${n} of ${season}` })),
      });
    }
    if (url.pathname === '/api/anime/identity/resolve') return json({ ids: { anilist: '1', mal: '1001' } });
    if (url.pathname.startsWith('/api/anime/episodes/')) return json({ count: 12 });
    if (url.pathname === '/stream/info') return json({});
    return { status: 404, body: '' };
  };
}

// A catalogue of `count` titles, half movies and half shows, each with its
// own poster address, and no anime; for the benchmark and large grids.
export function manyTitles(count) {
  const movies = [];
  const shows = [];
  for (let i = 0; i < count; i++) {
    const list = i % 2 === 0 ? movies : shows;
    list.push(title(i % 2 === 0 ? 'movie' : 'tv', 1000 + i, `Title number ${i}`, { year: 1950 + (i % 70), rating: (i % 90) / 10 + 1 }));
  }
  return { movies, shows, anime: [], split: true };
}
