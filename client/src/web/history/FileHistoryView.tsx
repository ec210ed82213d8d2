// A file's history, fetched and opened on this device: the service holds
// only sealed frames, so versions, authors and blame are all worked out here.
import { useEffect, useState } from 'react';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { sodiumReady } from '../../shared/crypto/sodium.ts';
import { FileHistoryPanel } from './FileHistoryPanel.tsx';
import { authorNames, fetchAllFrames, openFramesInSlices, type HistoryApi, type OpenedHistory } from './historySource.ts';

export interface HistoryEnc {
  orgKey: Uint8Array;
  fileId: (path: string) => string | null;
}

export interface FileHistoryViewProps {
  workspaceId: string;
  path: string;
  enc: HistoryEnc;
  onRestore: (text: string) => void;
  api?: HistoryApi;
}

type Loaded = { status: 'loading' } | { status: 'no-history' } | { status: 'failed'; message: string } | ({ status: 'ready'; names: Map<string, string> } & OpenedHistory);

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function FileHistoryView({ workspaceId, path, enc, onRestore, api = serviceApi }: FileHistoryViewProps) {
  const [loaded, setLoaded] = useState<Loaded>({ status: 'loading' });
  useEffect(() => {
    setLoaded({ status: 'loading' });
    const fileId = enc.fileId(path);
    if (!fileId) {
      setLoaded({ status: 'no-history' });
      return;
    }
    let live = true;
    (async () => {
      const [stored, names] = await Promise.all([fetchAllFrames(api, workspaceId, fileId), authorNames(api, workspaceId)]);
      await sodiumReady();
      if (!live) return;
      const opened = await openFramesInSlices(stored, enc.orgKey, fileId, () => live);
      if (!live) return;
      setLoaded({ status: 'ready', names, ...opened });
    })().catch((error) => {
      if (live) setLoaded({ status: 'failed', message: messageOf(error) });
    });
    return () => {
      live = false;
    };
  }, [workspaceId, path, enc, api]);

  if (loaded.status === 'loading') return <p className="qv-hist-centre">Decrypting history…</p>;
  if (loaded.status === 'no-history') return <p className="qv-hist-centre">This file has no synced history yet.</p>;
  if (loaded.status === 'failed') return <p className="qv-hist-centre" role="alert">{loaded.message}</p>;
  return (
    <FileHistoryPanel frames={loaded.frames} names={loaded.names} skipped={loaded.skipped} onRestore={onRestore} emptyLabel="No synced edits recorded yet." />
  );
}
