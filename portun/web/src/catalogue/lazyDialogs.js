// The episode pickers are a chunk of their own, fetched the first time a
// picker opens rather than before the first posters; once loaded they stay.
import { useEffect, useState } from 'preact/hooks';

const loadPickers = () => Promise.all([
  import('../components/animeEpisodePicker.jsx'),
  import('../components/showEpisodePicker.jsx'),
]).then(([anime, show]) => ({ AnimeEpisodePicker: anime.AnimeEpisodePicker, ShowEpisodePicker: show.ShowEpisodePicker }));

// The pickers once `wanted` has been true, else null. A failed load is tried
// again the next time a picker is wanted.
export function useEpisodePickers(wanted) {
  const [pickers, setPickers] = useState(null);
  useEffect(() => {
    if (!wanted || pickers) return;
    loadPickers().then(setPickers, () => {});
  }, [wanted, pickers]);
  return pickers;
}
