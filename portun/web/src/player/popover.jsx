// The player's menus: a trigger and a panel of options; one open at a time.
import { IconCheckCircle2 } from '../components/icons.jsx';

export function Popover({ name, openMenu, setOpenMenu, containerClass, panelClass, trigger, triggerClass, triggerLabel, disabled, role = 'listbox', children }) {
  const open = openMenu === name;
  return (
    <div class={`player-control-popover ${containerClass}`}>
      <button
        type="button"
        class={`${triggerClass ?? 'player-selector-selected'}${open ? ' is-open' : ''}`}
        aria-haspopup="listbox"
        aria-expanded={open ? 'true' : 'false'}
        aria-label={triggerLabel}
        disabled={disabled}
        data-menu-trigger={name}
        onClick={(event) => {
          event.stopPropagation();
          setOpenMenu(open ? null : name);
        }}
      >
        {trigger}
      </button>
      <div class={`player-selector-options ${panelClass}${open ? ' is-open' : ''}`} role={role} aria-hidden={open ? undefined : 'true'}>
        {children}
      </div>
    </div>
  );
}

export function Option({ selected, open, onChoose, children, extraClass = '' }) {
  return (
    <button
      type="button"
      role="option"
      class={`player-option${selected ? ' is-active' : ''}${extraClass}`}
      aria-selected={selected ? 'true' : 'false'}
      tabIndex={open ? 0 : -1}
      onClick={(event) => {
        event.stopPropagation();
        onChoose();
      }}
    >
      <span>{children}</span>
      {selected && <IconCheckCircle2 size={16} />}
    </button>
  );
}
