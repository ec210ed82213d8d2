// The versions of a file, newest first, with a scrubber, the text of the
// chosen version or its blame, and restoring an older one.
import { useMemo, useState } from 'react';
import { authorColors, authorName } from './authorColors.ts';
import type { OpenedFrame } from './frames.ts';
import { versionRefusal } from './historySource.ts';
import { VersionCache, type VersionWork } from './versionCache.ts';
import './history.css';

export interface FileHistoryPanelProps {
  frames: readonly OpenedFrame[];
  names: ReadonlyMap<string, string>;
  /** Seqs of the frames that could not be opened. */
  skipped: readonly number[];
  onRestore: (text: string) => void;
  emptyLabel?: string;
  /** Tests count the work done per version. */
  work?: VersionWork;
}

function frameTime(frame: OpenedFrame): string {
  const at = frame.at ? new Date(frame.at) : null;
  return at && !Number.isNaN(at.getTime()) ? at.toLocaleString() : `#${frame.seq}`;
}

function VersionList({ frames, names, selected, onSelect }: { frames: readonly OpenedFrame[]; names: ReadonlyMap<string, string>; selected: number; onSelect: (seq: number) => void }) {
  return (
    <ul className="qv-hist-list" aria-label="Versions">
      {[...frames].reverse().map((frame) => (
        <li key={frame.seq}>
          <button type="button" className="qv-hist-row" aria-current={frame.seq === selected ? 'true' : undefined} onClick={() => onSelect(frame.seq)}>
            <span className="qv-hist-time">{frameTime(frame)}</span>
            <span className="qv-hist-who">
              {authorName(names, frame.author)}
              {frame.isSnapshot ? ' · snapshot' : ''}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function BlameView({ cache, seq, names }: { cache: VersionCache; seq: number; names: ReadonlyMap<string, string> }) {
  const lines = cache.blame(seq);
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

export function FileHistoryPanel({ frames, names, skipped, onRestore, emptyLabel = 'No edits recorded yet.', work }: FileHistoryPanelProps) {
  const [chosen, setChosen] = useState<number | null>(null);
  const [blameOn, setBlameOn] = useState(false);
  const cache = useMemo(() => new VersionCache(frames, work), [frames, work]);
  const newest = frames.length > 0 ? frames[frames.length - 1].seq : null;
  const selected = chosen !== null && frames.some((f) => f.seq === chosen) ? chosen : newest;
  const index = selected === null ? -1 : frames.findIndex((f) => f.seq === selected);
  const n = frames.length;
  const heading = `${n} version${n === 1 ? '' : 's'}${skipped.length > 0 ? ` · ${skipped.length} unreadable` : ''}`;
  const isLatest = selected === newest;
  const version = selected === null ? null : cache.replay(selected);
  const refusal = selected === null || !version ? null : versionRefusal(skipped, selected, version.incomplete);

  return (
    <div className="qv-hist" data-screen="FileHistory">
      <aside className="qv-hist-side">
        <h2 className="qv-hist-heading">{heading}</h2>
        {n === 0 ? <p className="qv-hist-empty">{emptyLabel}</p> : <VersionList frames={frames} names={names} selected={selected ?? -1} onSelect={setChosen} />}
      </aside>
      {selected !== null && version && (
        <section className="qv-hist-main">
          <div className="qv-hist-bar">
            <span className="qv-hist-state">{isLatest ? 'Latest version' : 'Viewing an older version (read-only)'}</span>
            <button type="button" className="qv-hist-button" aria-pressed={blameOn} data-on={blameOn || undefined} onClick={() => setBlameOn((on) => !on)} disabled={!!refusal}>
              Blame
            </button>
            {!isLatest && !refusal && (
              <button type="button" className="qv-hist-button qv-hist-restore" onClick={() => onRestore(version.text)}>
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
                value={index < 0 ? n - 1 : index}
                aria-label="Scrub through version history"
                onChange={(e) => setChosen(frames[Number(e.target.value)]?.seq ?? null)}
              />
              <span>Latest</span>
            </div>
          )}
          {refusal ? (
            <p className="qv-hist-refusal" role="note">{refusal}</p>
          ) : blameOn ? (
            <BlameView cache={cache} seq={selected} names={names} />
          ) : (
            <pre className="qv-hist-text">{version.text === '' ? '(empty)' : version.text}</pre>
          )}
        </section>
      )}
    </div>
  );
}
