// The gallery's tag filter: a button that opens a searchable list of the
// gallery's tags, used from the keyboard as much as with the mouse.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { ChevronDown } from 'lucide-react';

export const ALL_TAGS = 'All tags';

/** The tags whose text holds the search, case-insensitively, in the gallery's order. */
export function matchingTags(tags: readonly string[], search: string): string[] {
  const wanted = search.trim().toLowerCase();
  return wanted ? tags.filter((tag) => tag.toLowerCase().includes(wanted)) : [...tags];
}

export function TagChooser({ tags, value, onChange }: { tags: readonly string[]; value: string; onChange(tag: string): void }) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [active, setActive] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const listId = useId();
  // "All tags" leads the list while nothing is searched for.
  const options = search.trim() ? matchingTags(tags, search) : ['', ...tags];

  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [open]);

  const show = () => {
    setSearch('');
    setActive(Math.max(0, ['', ...tags].indexOf(value)));
    setOpen(true);
  };
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const choose = (tag: string) => {
    onChange(tag);
    close();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setActive((at) => Math.min(Math.max(at + step, 0), Math.max(options.length - 1, 0)));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (options[active] !== undefined) choose(options[active]);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    }
  };

  return (
    <div ref={root} className="qv-tag-chooser">
      <button ref={button} type="button" className="qv-apps-field qv-tag-chooser-button" aria-label="Filter tags" aria-haspopup="listbox"
        aria-expanded={open} onClick={() => (open ? setOpen(false) : show())}>
        <span>{value || ALL_TAGS}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open && (
        <div className="qv-tag-chooser-popover">
          <input autoFocus type="search" className="qv-apps-field" placeholder="Search tags…" value={search} role="combobox"
            aria-controls={listId} aria-expanded="true" aria-activedescendant={options.length ? `${listId}-${active}` : undefined}
            onChange={(event) => {
              setSearch(event.target.value);
              setActive(0);
            }}
            onKeyDown={onKey} />
          <div id={listId} role="listbox" aria-label="Tags" className="qv-tag-chooser-list">
            {options.length === 0 && <div className="qv-tag-chooser-empty">No matching tags.</div>}
            {options.map((tag, index) => (
              <div key={tag || ALL_TAGS} id={`${listId}-${index}`} role="option" aria-selected={index === active} data-current={tag === value || undefined}
                className="qv-tag-chooser-option" onPointerEnter={() => setActive(index)} onClick={() => choose(tag)}>
                {tag || ALL_TAGS}
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
