// Audio and subtitle tracks of the attached source: the lists from hls.js and
// from the stream information, the choice against the stored preferences, the
// subtitle file downloads and the captions toggle.
import { notify } from '../components/toasts.js';
import { getSubtitlePreference, SUBTITLE_PREFERENCE_TRACKS } from '../shared/settings.js';
import { readLocal, writeLocal } from '../shared/storage.js';
import {
  AUDIO_BY_VERSION, animeAudioPreference, rememberTitleAudio, titleAudioPreference, titleLanguageAudio,
  versionAudioPreference,
} from './audioPreference.js';
import { recordStreamDiagnostic } from './diagnostics.js';
import { ANIME_AUDIO_KEY } from './streamQuery.js';
import { enableAudioTrack, inBandTextTracks, watchMediaTracks } from './mediaTracks.js';
import { applySubtitleTrack, downloadSubtitle, subtitleTrackElement } from './subtitleFiles.js';
import {
  pickTrack, subtitleFilesFrom, subtitleMenuLabels, trackLabel, trackLanguage,
  trackPreferenceKey, trackRole,
} from './tracks.js';

export const SUBTITLE_KEY = 'nalvo-anime-subtitle';

const hlsTrack = (track, index) => ({
  id: `hls:${[track.groupId, track.url, track.name, track.lang].join(':')}`,
  label: track.name ?? '',
  language: track.lang || 'und',
  kind: track.type === 'SUBTITLES' || track.type === 'CLOSED-CAPTIONS' ? 'subtitles' : track.type ?? '',
  hlsIndex: index,
  default: Boolean(track.default),
  forced: Boolean(track.forced),
  characteristics: track.characteristics ?? '',
});

const primary = (language) => String(language ?? '').split('-')[0];

export function createTrackState({ video, player, onView }) {
  const version = () => (player.titleMode || player.state.language === 'dub' ? 'dub' : 'sub');
  const title = player.context.titleIdentity;
  const titleAudioKey = title ? `${title.type}:${title.id}` : '';
  const t = {
    sourceUrl: null,
    audio: [],
    audioReady: false,
    audioActive: -1,
    audioChoice: null,
    // A title's own choice ('' without one: its language chooses, see
    // audioPreference()), read from storage once; an anime's for its version.
    audioPreference: player.titleMode ? titleAudioPreference(titleAudioKey, '') : animeAudioPreference(version()),
    renditions: [],
    inBand: [],
    files: [],
    failed: new Set(),
    retried409: false,
    loaded: null,
    download: null,
    subtitleChoice: null,
    subtitlePreference: readLocal(SUBTITLE_KEY) ?? SUBTITLE_PREFERENCE_TRACKS[getSubtitlePreference()],
    lastCaptions: null,
    subtitleActive: -1,
  };
  t.lastCaptions = t.subtitlePreference === 'off' ? '' : t.subtitlePreference;

  // hls.js of the current source; none when the element plays the stream itself.
  const currentHls = () => player.state.source?.hls ?? null;
  const audioPreference = () => t.audioPreference || (player.titleMode ? titleLanguageAudio(player.state.language) : '');
  const choiceFor = (choice) => (choice && choice.source === t.sourceUrl ? choice.id : null);
  const subtitleList = () => [...t.renditions, ...t.inBand, ...t.files].filter((track) => !t.failed.has(track.id));

  function effectiveSubtitlePreference(list) {
    if (!player.titleMode || t.subtitlePreference !== '') return t.subtitlePreference;
    const info = player.view.info;
    const language = info?.sourceLanguage || player.state.language;
    if (primary(language) !== 'en') return t.subtitlePreference;
    const forced = list.some((track) => primary(trackLanguage(track.language, track.label)) === 'en' && trackRole(track) === 'forced');
    return forced ? JSON.stringify({ language: 'en', label: '', role: 'forced' }) : 'off';
  }

  function selectedSubtitle(list = subtitleList()) {
    return pickTrack(list, effectiveSubtitlePreference(list), 'subtitles', version(), choiceFor(t.subtitleChoice));
  }

  function audioLabels() {
    const provider = player.view.info?.provider;
    const subDub = provider === 'orion' && t.audio.every((track) => ['ja', 'en'].includes(primary(trackLanguage(track.language, track.label))));
    return t.audio.map((track, index) => {
      if (!subDub) return trackLabel(track, index, 'audio').toLowerCase();
      const role = trackRole(track);
      const word = primary(trackLanguage(track.language, track.label)) === 'ja' ? 'sub' : 'dub';
      return role === 'main' ? word : `${word} (${role})`;
    });
  }

  function publish() {
    const list = subtitleList();
    const selected = selectedSubtitle(list);
    const audioSelected = t.audioActive >= 0 ? t.audioActive
      : pickTrack(t.audio, audioPreference(), 'audio', version(), choiceFor(t.audioChoice));
    onView({
      audio: { tracks: t.audio, labels: audioLabels(), selected: audioSelected, ready: t.audioReady },
      subtitles: { tracks: list, labels: subtitleMenuLabels(list), selected, active: t.subtitleActive },
    });
  }

  function failTrack(id, { toast, status }) {
    if (t.failed.has(id)) return;
    t.failed.add(id);
    recordStreamDiagnostic('subtitle_error', { status });
    if (toast && choiceFor(t.subtitleChoice) === id) notify('error', 'selected subs are unavailable', undefined, 4000);
    t.subtitleActive = -1;
    applySubtitles();
  }

  function loadFile(track) {
    if (t.loaded?.id === track.id && t.loaded.source === t.sourceUrl) return;
    if (t.download?.id === track.id) return;
    t.download?.abort.abort();
    const abort = new AbortController();
    const source = t.sourceUrl;
    t.download = { id: track.id, abort };
    downloadSubtitle(track.src, abort.signal).then((result) => {
      if (t.download?.abort !== abort) return;
      t.download = null;
      if (source !== t.sourceUrl) return;
      if (result.objectUrl) {
        dropLoadedFile();
        const index = subtitleList().indexOf(track);
        const element = subtitleTrackElement(track, Math.max(0, index), result.objectUrl);
        element.addEventListener('load', () => applySubtitles());
        element.addEventListener('error', () => failTrack(track.id, { toast: true }));
        video.append(element);
        t.loaded = { source, id: track.id, objectUrl: result.objectUrl, element };
        applySubtitles();
      } else if (result.status === 409 && !t.retried409) {
        t.retried409 = true;
        failTrack(track.id, { toast: false, status: 409 });
        player.reloadInfo();
      } else {
        failTrack(track.id, { toast: true, status: result.status });
      }
    }, () => {});
  }

  function dropLoadedFile() {
    if (!t.loaded) return;
    t.loaded.element.remove();
    URL.revokeObjectURL(t.loaded.objectUrl);
    t.loaded = null;
  }

  function applySubtitles() {
    // Nothing is fetched or shown for a source not attached yet.
    if (!t.sourceUrl || t.sourceUrl !== player.currentSource()) return;
    const list = subtitleList();
    const index = selectedSubtitle(list);
    const track = list[index] ?? null;
    if (track?.src && !(t.loaded?.id === track.id && t.loaded.source === t.sourceUrl)) loadFile(track);
    t.subtitleActive = applySubtitleTrack(video, track, currentHls()) ? index : -1;
    publish();
  }

  function applyAudio() {
    if (t.audio.length === 0) return publish();
    const index = pickTrack(t.audio, audioPreference(), 'audio', version(), choiceFor(t.audioChoice));
    const hls = currentHls();
    if (index < 0) return publish();
    if (t.audio[index].nativeTrack) {
      enableAudioTrack(t.audio, index);
      t.audioActive = index;
    } else if (hls && hls.audioTrack !== index) hls.audioTrack = index;
    else t.audioActive = index;
    return publish();
  }

  function listInBand() {
    const own = Array.from(video.querySelectorAll('track'), (element) => element.track);
    t.inBand = inBandTextTracks(video.textTracks, own, t.renditions);
  }

  // A viewer who asked for English subtitles hears once when the source has none.
  let noticeTimer = null;
  function missingEnglish() {
    const setting = getSubtitlePreference();
    if (setting !== 'english' && setting !== 'english (forced)') return false;
    if (player.view.infoLoading || !player.view.media.hasData) return false;
    if (t.subtitlePreference !== SUBTITLE_PREFERENCE_TRACKS[setting]) return false;
    const roles = setting === 'english' ? ['main', 'sdh'] : ['forced'];
    return !subtitleList().some((track) => primary(trackLanguage(track.language, track.label)) === 'en' && roles.includes(trackRole(track)));
  }
  function checkMissingEnglish() {
    clearTimeout(noticeTimer);
    if (!missingEnglish()) return;
    noticeTimer = setTimeout(() => {
      if (missingEnglish()) player.notifyPreference(`subtitles:${getSubtitlePreference()}`, 'selected subs are unavailable');
    }, 1500);
  }

  const stopWatching = watchMediaTracks(video, currentHls, {
    onAudio(list) {
      t.audio = list;
      t.audioReady = true;
      t.audioActive = list.findIndex((track) => track.nativeTrack.enabled);
      applyAudio();
    },
    onText() {
      listInBand();
      applySubtitles();
    },
  });

  return {
    get sourceUrl() {
      return t.sourceUrl;
    },
    set sourceUrl(url) {
      t.sourceUrl = url;
    },
    resetForSource(url) {
      t.download?.abort.abort();
      t.download = null;
      dropLoadedFile();
      t.sourceUrl = url;
      t.failed = new Set();
      t.retried409 = false;
      t.audio = [];
      t.audioReady = false;
      t.audioActive = -1;
      t.renditions = [];
      t.inBand = [];
      t.files = [];
      t.subtitleActive = -1;
      for (const track of video.textTracks) track.mode = 'disabled';
      publish();
    },
    setHlsAudio(list, active) {
      t.audio = (list ?? []).map(hlsTrack);
      t.audioReady = Boolean(list);
      t.audioActive = active;
      if (list) applyAudio();
      else publish();
    },
    audioSwitched(index) {
      t.audioActive = index;
      publish();
    },
    setHlsSubtitles(list) {
      t.renditions = list.map(hlsTrack).map((track) => ({ ...track, kind: 'subtitles' }));
      listInBand();
      applySubtitles();
    },
    setSubtitleFiles(reply) {
      t.files = subtitleFilesFrom(reply);
      applySubtitles();
    },
    chooseAudio(index) {
      const track = t.audio[index];
      if (!track || !t.audioReady) return;
      if (track.nativeTrack) {
        enableAudioTrack(t.audio, index);
        t.audioActive = index;
      } else if (currentHls()) currentHls().audioTrack = index;
      t.audioChoice = { source: t.sourceUrl, id: track.id };
      t.audioPreference = trackPreferenceKey(track);
      if (player.titleMode) rememberTitleAudio(titleAudioKey, t.audioPreference);
      else {
        const language = primary(trackLanguage(track.language, track.label));
        const versionOf = language === 'ja' ? 'sub' : language === 'en' ? 'dub' : '';
        if (versionOf) {
          writeLocal(ANIME_AUDIO_KEY, t.audioPreference);
          writeLocal(AUDIO_BY_VERSION[versionOf], t.audioPreference);
          player.audioVersionChosen(versionOf);
        }
      }
      publish();
    },
    chooseSubtitle(index) {
      const list = subtitleList();
      const track = list[index] ?? null;
      const preference = track ? trackPreferenceKey(track) : 'off';
      t.lastCaptions = track ? preference : (list[t.subtitleActive] ? trackPreferenceKey(list[t.subtitleActive]) : t.lastCaptions);
      t.subtitleChoice = { source: t.sourceUrl, id: track?.id ?? 'off' };
      t.subtitlePreference = preference;
      writeLocal(SUBTITLE_KEY, preference);
      applySubtitles();
    },
    toggleCaptions() {
      const list = subtitleList();
      if (list.length === 0) return;
      if (t.subtitleActive >= 0) this.chooseSubtitle(-1);
      else {
        const index = pickTrack(list, t.lastCaptions ?? '', 'subtitles', version(), null);
        if (index >= 0) this.chooseSubtitle(index);
      }
    },
    resetSubtitleSetting() {
      t.subtitleChoice = null;
      t.subtitlePreference = SUBTITLE_PREFERENCE_TRACKS[getSubtitlePreference()];
      applySubtitles();
    },
    // A switch of the language: the new source's audio follows it, not a
    // choice made before. An anime stores the version's preference as its
    // audio choice; a title forgets its own, so that the language chooses.
    languageChosen(language) {
      t.audioChoice = null;
      if (player.titleMode) {
        t.audioPreference = '';
        rememberTitleAudio(titleAudioKey, '');
        return;
      }
      t.audioPreference = versionAudioPreference(language);
      writeLocal(ANIME_AUDIO_KEY, t.audioPreference);
    },
    checkMissingEnglish,
    destroy() {
      clearTimeout(noticeTimer);
      t.download?.abort.abort();
      dropLoadedFile();
      stopWatching();
    },
  };
}
