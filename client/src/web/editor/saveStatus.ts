// When the editor writes its file and reports its size: a save 2 s after
// the last change (at once on request), the size 250 ms after it.
import { byteLength } from '../../shared/files/text-format.ts';

export type SaveStatus = 'saved' | 'dirty' | 'saving';

export const AUTOSAVE_MS = 2000;
export const SIZE_REPORT_MS = 250;

export const SAVE_STATUS_LABEL: Record<SaveStatus, string> = { saved: 'Saved', dirty: 'Unsaved', saving: 'Saving…' };

export interface SaverOptions {
  text: () => string;
  write: (text: string) => Promise<void>;
  onStatus?: (status: SaveStatus) => void;
  onSaved?: () => void;
  onSize?: (bytes: number) => void;
  autosaveMs?: number;
  sizeMs?: number;
}

export class EditorSaver {
  private status: SaveStatus = 'saved';
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private sizeTimer: ReturnType<typeof setTimeout> | null = null;
  /** Bumped by every change, so a save that finishes after a newer change leaves "Unsaved". */
  private changes = 0;
  private readonly options: SaverOptions;

  constructor(options: SaverOptions) {
    this.options = options;
    options.onSize?.(byteLength(options.text()));
  }

  get current(): SaveStatus {
    return this.status;
  }

  get pending(): boolean {
    return this.saveTimer !== null;
  }

  private set(status: SaveStatus): void {
    if (status === this.status) return;
    this.status = status;
    this.options.onStatus?.(status);
  }

  /** Every change of the document. */
  changed(): void {
    this.changes++;
    this.set('dirty');
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => void this.saveNow(), this.options.autosaveMs ?? AUTOSAVE_MS);
    this.sizeChanged();
  }

  /** The text changed, whoever changed it: the size follows. */
  sizeChanged(): void {
    if (!this.options.onSize) return;
    if (this.sizeTimer !== null) clearTimeout(this.sizeTimer);
    this.sizeTimer = setTimeout(() => {
      this.sizeTimer = null;
      this.options.onSize?.(byteLength(this.options.text()));
    }, this.options.sizeMs ?? SIZE_REPORT_MS);
  }

  async saveNow(): Promise<void> {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const seen = this.changes;
    this.set('saving');
    try {
      await this.options.write(this.options.text());
    } catch {
      // The text is in the shared document regardless; the next change saves again.
      this.set('dirty');
      return;
    }
    this.set(this.changes === seen ? 'saved' : 'dirty');
    this.options.onSaved?.();
  }

  /** Leaving the editor: a pending save happens now. */
  leave(): void {
    if (this.sizeTimer !== null) clearTimeout(this.sizeTimer);
    this.sizeTimer = null;
    if (this.saveTimer !== null) void this.saveNow();
  }
}
