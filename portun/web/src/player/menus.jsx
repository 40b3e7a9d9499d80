// Quality, language, audio, subtitle and server menus of the control bar.
import { languageName } from '../shared/settings.js';
import { CAPTION_STYLE_OPTIONS, isDefaultCaptionStyle } from './captionStyle.js';
import { Option, Popover } from './popover.jsx';
import { qualityMenuLabel, shortQualityLabel } from './quality.js';
import { IconBubbleText } from '../components/icons.jsx';

export function QualityMenu({ view, menu, offer4k, onChoose, on4k }) {
  const { options, selected, automatic } = view.quality;
  if (options.length <= 1 && !offer4k) return null;
  const open = menu.openMenu === 'quality';
  const autoOption = options.find((o) => o.index === automatic);
  return (
    <Popover name="quality" {...menu} containerClass="player-quality-selector" panelClass="player-quality-options"
      trigger={qualityMenuLabel(view.quality, view.media.paused)}>
      <Option open={open} selected={selected === -1} onChoose={() => onChoose(-1)}>
        {autoOption ? `auto · ${shortQualityLabel(autoOption.label)}` : 'auto'}
      </Option>
      {offer4k && <Option open={open} selected={false} onChoose={on4k}>4k</Option>}
      {options.map((option) => (
        <Option key={option.index} open={open} selected={selected === option.index} onChoose={() => onChoose(option.index)}>
          {option.label}
        </Option>
      ))}
    </Popover>
  );
}

export function LanguageMenu({ view, menu, titleMode, onChoose }) {
  const info = view.info;
  // An anime whose sub or dub no provider has keeps the menu on its error
  // screen: the other version is the way on.
  const stranded = !titleMode && Boolean(view.media.error) && !info?.provider;
  if (!info?.provider && !stranded) return null;
  let entries;
  let value;
  if (titleMode) {
    value = info.sourceLanguage && info.sourceLanguage !== 'und' ? info.sourceLanguage : view.language;
    entries = [...new Set([value, ...info.languages])];
    if (entries.length < 2) return null;
  } else {
    if (info?.provider === 'orion') return null;
    value = view.language;
    entries = ['sub', 'dub'];
  }
  const open = menu.openMenu === 'language';
  const name = (code) => (titleMode ? languageName(code) : code);
  return (
    <Popover name="language" {...menu} containerClass="player-language-selector" panelClass="player-audio-options"
      trigger={name(value)} disabled={Boolean(view.switching) || view.infoLoading}>
      {entries.map((code) => (
        <Option key={code} open={open} selected={code === value} onChoose={() => onChoose(code)}>{name(code)}</Option>
      ))}
    </Popover>
  );
}

export function AudioMenu({ view, menu, onChoose }) {
  const audio = view.audio ?? { tracks: [], labels: [], selected: -1, ready: false };
  const provider = view.info?.provider;
  const shown = !view.info || (provider === 'orion' && (!audio.ready || audio.tracks.length > 0)) || audio.tracks.length >= 2;
  if (!shown) return null;
  const disabled = !audio.ready || view.infoLoading || audio.tracks.length <= 1 || !provider;
  const open = menu.openMenu === 'audio';
  return (
    <Popover name="audio" {...menu} containerClass="player-audio-selector" panelClass="player-audio-options"
      triggerLabel="audio language" trigger={audio.labels[audio.selected] ?? 'audio'} disabled={disabled}>
      {audio.labels.map((label, index) => (
        <Option key={audio.tracks[index].id} open={open} selected={index === audio.selected} onChoose={() => onChoose(index)}>
          {label}
        </Option>
      ))}
    </Popover>
  );
}

export function SubtitleMenu({ view, menu, captionStyle, onChoose, onStyle, onResetStyle }) {
  const subtitles = view.subtitles ?? { tracks: [], labels: [], selected: -1, active: -1 };
  const styleOpen = menu.openMenu === 'captionStyle';
  const open = menu.openMenu === 'subtitles';
  const active = subtitles.active >= 0;
  return (
    <Popover
      name={styleOpen ? 'captionStyle' : 'subtitles'}
      {...menu}
      containerClass="player-subtitle-control"
      panelClass={`player-subtitle-options${styleOpen ? ' player-caption-options' : ''}`}
      triggerClass={`player-btn player-btn-cc ${active ? 'is-active' : 'is-off'}`}
      triggerLabel="subtitles"
      role={styleOpen ? 'group' : 'listbox'}
      disabled={subtitles.tracks.length === 0}
      trigger={<IconBubbleText size={22} />}
    >
      {styleOpen ? (
        <>
          <button type="button" class="player-option player-option-back" onClick={(e) => {
            e.stopPropagation();
            menu.setOpenMenu('subtitles');
          }}>subtitle style</button>
          <div class="player-option-divider" />
          {Object.entries(CAPTION_STYLE_OPTIONS).map(([key, { values }]) => (
            <div class="player-caption-row" key={key}>
              <span class="player-caption-row-name">{key}</span>
              <span class="player-caption-choices">
                {Object.keys(values).map((value) => (
                  <label key={value} class="player-caption-choice">
                    <input type="radio" name={`caption-${key}`} value={value} checked={captionStyle[key] === value}
                      onClick={(e) => e.stopPropagation()} onChange={() => onStyle({ ...captionStyle, [key]: value })} />
                    {value}
                  </label>
                ))}
              </span>
            </div>
          ))}
          <button type="button" class="player-option" disabled={isDefaultCaptionStyle(captionStyle)} onClick={(e) => {
            e.stopPropagation();
            onResetStyle();
          }}>reset to default</button>
        </>
      ) : (
        <>
          <Option open={open} selected={subtitles.selected === -1} onChoose={() => onChoose(-1)}>off</Option>
          {subtitles.labels.map((label, index) => (
            <Option key={subtitles.tracks[index].id} open={open} selected={index === subtitles.selected} onChoose={() => onChoose(index)}>
              {label.toLowerCase()}
            </Option>
          ))}
          <div class="player-option-divider" />
          <button type="button" class="player-option" tabIndex={open ? 0 : -1} onClick={(e) => {
            e.stopPropagation();
            menu.setOpenMenu('captionStyle');
          }}>subtitle style</button>
        </>
      )}
    </Popover>
  );
}

export function ProviderMenu({ view, menu, onChoose }) {
  const providers = view.info?.providers ?? [];
  if (providers.length < 2) return null;
  const active = view.info.provider;
  const choice = view.provider;
  const listed = providers.includes(active);
  let text;
  if (view.switching === 'provider') text = 'switching';
  else if (choice) text = providers.includes(choice) ? choice : 'server';
  else text = listed ? `auto · ${active}` : 'auto';
  const open = menu.openMenu === 'provider';
  return (
    <Popover name="provider" {...menu} containerClass="player-provider-selector" panelClass="player-audio-options"
      triggerLabel="server" trigger={text} disabled={view.switching === 'provider'}>
      <Option open={open} selected={!choice} onChoose={() => onChoose('')}>{!choice && listed ? `auto · ${active}` : 'auto'}</Option>
      {providers.map((name) => (
        <Option key={name} open={open} selected={choice === name} onChoose={() => onChoose(name)}>{name}</Option>
      ))}
    </Popover>
  );
}
