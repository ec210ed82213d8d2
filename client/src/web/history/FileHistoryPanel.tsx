// The versions of a file, newest first, with a scrubber, the text of the
// chosen version or its blame, and restoring an older one. A history of any
// length stays light: the list draws only the rows in view, the versions are
// worked out in one pass a slice at a time, and moving to another version
// applies only the changes between the two.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type UIEvent } from 'react';
import { authorColors, authorName } from './authorColors.ts';
import type { BlamedLine, OpenedFrame } from './frames.ts';
import { versionRefusal } from './historySource.ts';
import { TextHistory } from './textHistory.ts';
import { VersionCursor } from './versionCursor.ts';
import './history.css';

export interface FileHistoryPanelProps {
  frames: readonly OpenedFrame[];
  names: ReadonlyMap<string, string>;
  /** Seqs of the frames that could not be opened. */
  skipped: readonly number[];
  onRestore: (text: string) => void;
  emptyLabel?: string;
  /** Tests and the benchmark watch the cursor moving between versions. */
  onCursor?: (cursor: VersionCursor) => void;
}

/** Histories up to this many frames are worked out before the first paint; longer ones a slice at a time. */
const AT_ONCE = 2000;
const SLICE_MS = 12;
/** Height of one version row, and rows drawn beyond the view on each side. */
const ROW_HEIGHT = 48;
const OVERSCAN = 10;

function frameTime(frame: OpenedFrame): string {
  const at = frame.at ? new Date(frame.at) : null;
  return at && !Number.isNaN(at.getTime()) ? at.toLocaleString() : `#${frame.seq}`;
}

/** The pass over the frames and a cursor on it; `taken` grows while a long pass runs. */
function useVersions(frames: readonly OpenedFrame[]) {
  const built = useMemo(() => {
    const history = new TextHistory(frames);
    if (frames.length <= AT_ONCE) history.advance();
    return { history, cursor: new VersionCursor(history) };
  }, [frames]);
  const [taken, setTaken] = useState(built.history.steps.length);
  useEffect(() => {
    const { history } = built;
    setTaken(history.steps.length);
    if (history.done) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const slice = () => {
      history.advance(frames.length - 1, performance.now() + SLICE_MS);
      setTaken(history.steps.length);
      if (!history.done) timer = setTimeout(slice, 0);
    };
    timer = setTimeout(slice, 0);
    return () => {
      if (timer !== null) clearTimeout(timer);
    };
  }, [built, frames]);
  return { ...built, taken };
}

interface VersionListProps {
  frames: readonly OpenedFrame[];
  names: ReadonlyMap<string, string>;
  /** Index of the selected frame in `frames`. */
  selectedIndex: number;
  onSelect: (seq: number) => void;
}

/** The rows newest first; only those in view (and a margin) are in the page. */
function VersionList({ frames, names, selectedIndex, onSelect }: VersionListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const n = frames.length;
  const measure = (el: HTMLDivElement) => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    measure(el);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure(el)) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);
  // The row the scrubber chose comes into view.
  const selectedRow = n - 1 - selectedIndex;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || selectedIndex < 0) return;
    const top = selectedRow * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    measure(el);
  }, [selectedRow, selectedIndex]);

  // Without a measured height (before layout) a screenful is assumed.
  const height = view.height > 0 ? view.height : 800;
  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(n - 1, Math.ceil((view.top + height) / ROW_HEIGHT) + OVERSCAN);
  const rows = [];
  for (let row = first; row <= last; row++) {
    const frame = frames[n - 1 - row];
    rows.push(
      <li key={frame.seq} className="qv-hist-item" style={{ top: row * ROW_HEIGHT }}>
        <button type="button" className="qv-hist-row" aria-current={row === selectedRow ? 'true' : undefined} onClick={() => onSelect(frame.seq)}>
          <span className="qv-hist-time">{frameTime(frame)}</span>
          <span className="qv-hist-who">
            {authorName(names, frame.author)}
            {frame.isSnapshot ? ' · snapshot' : ''}
          </span>
        </button>
      </li>,
    );
  }
  return (
    <div className="qv-hist-scroll" ref={scroller} onScroll={(e: UIEvent<HTMLDivElement>) => measure(e.currentTarget)}>
      <ul className="qv-hist-list" aria-label="Versions" style={{ height: n * ROW_HEIGHT }}>
        {rows}
      </ul>
    </div>
  );
}

function BlameView({ lines, names }: { lines: readonly BlamedLine[]; names: ReadonlyMap<string, string> }) {
  const colors = authorColors(lines);
  return (
    <div className="qv-hist-blame" data-testid="blame">
      {lines.map((line, i) => {
        const name = line.text.trim() === '' ? '' : authorName(names, line.author);
        const color = line.author !== null ? colors.get(line.author) : undefined;
        return (
          <div className="qv-hist-blame-row" key={i}>
            <span className="qv-hist-blame-author" title={name || undefined} style={color ? { color } : undefined} data-author={line.author ?? ''}>
              {name}
            </span>
            <span className="qv-hist-blame-text">{line.text === '' ? ' ' : line.text}</span>
          </div>
        );
      })}
    </div>
  );
}

export function FileHistoryPanel({ frames, names, skipped, onRestore, emptyLabel = 'No edits recorded yet.', onCursor }: FileHistoryPanelProps) {
  const [chosen, setChosen] = useState<number | null>(null);
  const [blameOn, setBlameOn] = useState(false);
  const { history, cursor, taken } = useVersions(frames);
  useEffect(() => {
    onCursor?.(cursor);
  }, [cursor, onCursor]);
  const indexOfSeq = useMemo(() => new Map(frames.map((f, i) => [f.seq, i])), [frames]);
  const n = frames.length;
  const chosenIndex = chosen === null ? undefined : indexOfSeq.get(chosen);
  const index = chosenIndex ?? n - 1;
  const selected = index >= 0 ? frames[index].seq : null;
  const heading = `${n} version${n === 1 ? '' : 's'}${skipped.length > 0 ? ` · ${skipped.length} unreadable` : ''}`;
  const isLatest = index === n - 1;
  const ready = index >= 0 && index < taken;
  const text = useMemo(() => {
    if (!ready) return null;
    cursor.moveTo(index);
    return cursor.text();
  }, [cursor, index, ready]);
  const blame = useMemo(() => (blameOn && text !== null ? (cursor.moveTo(index), cursor.blame()) : null), [blameOn, text, cursor, index]);
  const refusal = selected === null || !ready ? null : versionRefusal(skipped, selected, history.incomplete[index]);

  return (
    <div className="qv-hist" data-screen="FileHistory">
      <aside className="qv-hist-side">
        <h2 className="qv-hist-heading">{heading}</h2>
        {n === 0 ? <p className="qv-hist-empty">{emptyLabel}</p> : <VersionList frames={frames} names={names} selectedIndex={index} onSelect={setChosen} />}
      </aside>
      {selected !== null && (
        <section className="qv-hist-main">
          <div className="qv-hist-bar">
            <span className="qv-hist-state">{isLatest ? 'Latest version' : 'Viewing an older version (read-only)'}</span>
            <button type="button" className="qv-hist-button" aria-pressed={blameOn} data-on={blameOn || undefined} onClick={() => setBlameOn((on) => !on)} disabled={!!refusal || text === null}>
              Blame
            </button>
            {!isLatest && !refusal && text !== null && (
              <button type="button" className="qv-hist-button qv-hist-restore" onClick={() => onRestore(text)}>
                Restore this version
              </button>
            )}
          </div>
          {n > 1 && (
            <div className="qv-hist-scrub">
              <span>Oldest</span>
              <input
                type="range"
                min={0}
                max={n - 1}
                value={index}
                aria-label="Scrub through version history"
                onChange={(e) => setChosen(frames[Number(e.target.value)]?.seq ?? null)}
              />
              <span>Latest</span>
            </div>
          )}
          {text === null ? (
            <p className="qv-hist-centre" role="status">Reading versions… {Math.floor((taken / n) * 100)}%</p>
          ) : refusal ? (
            <p className="qv-hist-refusal" role="note">{refusal}</p>
          ) : blame ? (
            <BlameView lines={blame} names={names} />
          ) : (
            <pre className="qv-hist-text">{text === '' ? '(empty)' : text}</pre>
          )}
        </section>
      )}
    </div>
  );
}
