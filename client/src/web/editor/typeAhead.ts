// Keys typed between asking for a file (Enter in the palette, the new-file
// form, the tree) and its editor appearing. A desktop user types straight on;
// until the editor is there nothing would take those keys, so the window holds
// them for that one file and its editor replays them once it has mounted and
// the file's text is there.
// The hold is narrow on purpose: editing keys only (shortcuts, Escape, Tab and
// input methods pass), and it ends at a click, at any focus moving elsewhere,
// or after a short bound, so a stray key never lands in a file much later.
import { EditorView, runScopeHandlers } from '@codemirror/view';
import { opensText, isReadOnlyAppPath } from './viewChoice.ts';

/** How long keys are held for a file whose editor has not appeared yet. */
export const TYPE_AHEAD_MS = 3000;

export interface HeldKey {
  key: string;
  shiftKey: boolean;
}

const EDITING_KEYS = new Set(['Enter', 'Backspace', 'Delete']);

/** A key that types or edits text; chords, navigation and composition are left alone. */
export function isEditingKey(e: KeyboardEvent): boolean {
  if (e.isComposing || e.keyCode === 229 || e.ctrlKey || e.altKey || e.metaKey) return false;
  if (EDITING_KEYS.has(e.key)) return true;
  return [...e.key].length === 1 && !/\p{Cc}/u.test(e.key);
}

/** Whether opening this file ends in an editor that takes typing. */
export function opensInEditor(path: string, kind: string | null | undefined): boolean {
  return opensText(path, kind) && !isReadOnlyAppPath(path);
}

interface Hold {
  path: string;
  keys: HeldKey[];
  release: () => void;
}

export class TypeAhead {
  private hold: Hold | null = null;
  private readonly shown = new Map<string, number>();

  constructor(
    private readonly target: EventTarget = window,
    private readonly boundMs: number = TYPE_AHEAD_MS,
  ) {}

  /** The file that keys are held for, if any. */
  get heldFor(): string | null {
    return this.hold?.path ?? null;
  }

  /**
   * From now on editing keys are held for `path`. A file whose editor is
   * already on screen needs no hold: it is not mounted again.
   */
  holdFor(path: string): void {
    this.end();
    if (this.shown.has(path)) return;
    const keys: HeldKey[] = [];
    const onKey = (e: Event) => {
      const key = e as KeyboardEvent;
      if (!isEditingKey(key)) return;
      key.preventDefault();
      key.stopImmediatePropagation();
      keys.push({ key: key.key, shiftKey: key.shiftKey });
    };
    const end = () => this.end();
    const listen = [['keydown', onKey], ['mousedown', end], ['pointerdown', end], ['touchstart', end], ['focusin', end]] as const;
    for (const [type, handler] of listen) this.target.addEventListener(type, handler, true);
    const timer = setTimeout(end, this.boundMs);
    this.hold = {
      path,
      keys,
      release: () => {
        clearTimeout(timer);
        for (const [type, handler] of listen) this.target.removeEventListener(type, handler, true);
      },
    };
  }

  /** Stops holding; what was held is dropped. */
  end(): void {
    const hold = this.hold;
    this.hold = null;
    hold?.release();
  }

  /**
   * An editor of `path` has mounted. When keys are held for this file and the
   * editor takes typing, the hold goes on until the editor takes them (once
   * its text is there); any other hold ends, since a read-only or previewed
   * file, or another file, takes nothing. `unmounted` marks the editor gone.
   */
  editorMounted(path: string, editable: boolean): { held: boolean; unmounted: () => void } {
    const held = this.hold?.path === path && editable;
    if (!held) this.end();
    this.shown.set(path, (this.shown.get(path) ?? 0) + 1);
    let gone = false;
    const unmounted = () => {
      if (gone) return;
      gone = true;
      const count = (this.shown.get(path) ?? 1) - 1;
      if (count > 0) this.shown.set(path, count);
      else this.shown.delete(path);
    };
    return { held, unmounted };
  }

  /** The keys held for `path`, in the order typed, ending the hold; null when none are held for it. */
  take(path: string): HeldKey[] | null {
    const hold = this.hold;
    if (hold?.path !== path) return null;
    this.end();
    return hold.keys;
  }
}

/** The window's one hold: only one file at a time is being opened for typing. */
export const typeAhead = new TypeAhead(typeof window === 'undefined' ? new EventTarget() : window);

/** Types the held keys into the editor as if they had been pressed there. */
export function replayKeys(view: EditorView, keys: readonly HeldKey[]): void {
  for (const { key, shiftKey } of keys) {
    if (EDITING_KEYS.has(key)) {
      runScopeHandlers(view, new KeyboardEvent('keydown', { key, shiftKey, cancelable: true }), 'editor');
      continue;
    }
    const { from, to } = view.state.selection.main;
    const insert = () => view.state.update(view.state.replaceSelection(key), { userEvent: 'input.type', scrollIntoView: true });
    if (!view.state.facet(EditorView.inputHandler).some((handler) => handler(view, from, to, key, insert))) view.dispatch(insert());
  }
}
