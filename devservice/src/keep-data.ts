// A service kept in a data folder, as `make run` starts it: what the folder
// holds is loaded, and changes are written back while the service runs.
import { loadDataFolder, saveDataFolder, snapshot } from './dataFolder.ts';
import { loadSyncData, saveBlobData, saveSyncData } from './relay/sync-data.ts';
import { blobStoreOf } from './routes/blobs.ts';
import { galleryStoreOf } from './routes/gallery.ts';
import { relayOf } from './relay/relay.ts';
import type { DevService } from './server.ts';

export interface KeptData {
  /** Writes what changed since the last save. */
  save(): void;
  /** A last save, then nothing more is written. */
  stop(): void;
  /** Nothing more is written, as when the process is killed. */
  abandon(): void;
}

export function keepDataIn(service: DevService, dataDir: string, saveEveryMs = 1000): KeptData {
  loadDataFolder(service, dataDir);
  loadSyncData(service, dataDir);
  // Frames go to a journal as they come, so each save writes only what is small.
  saveSyncData(service, dataDir, { journal: true });
  galleryStoreOf(service).keepIn(dataDir);
  let saved = '';
  let savedBlobs = blobStoreOf(service).version;
  let stopped = false;
  const save = () => {
    if (stopped) return;
    const text = JSON.stringify(snapshot(service));
    if (text !== saved) {
      saveDataFolder(service, dataDir);
      saved = text;
    }
    // Blobs can be large, so their version decides instead of their text.
    const version = blobStoreOf(service).version;
    if (version !== savedBlobs) {
      saveBlobData(service, dataDir);
      savedBlobs = version;
    }
  };
  const timer = setInterval(save, saveEveryMs);
  timer.unref();
  return {
    save,
    stop() {
      clearInterval(timer);
      try {
        save();
        // Everything in one place again, the journal folded in.
        saveSyncData(service, dataDir);
      } finally {
        stopped = true;
      }
    },
    abandon() {
      clearInterval(timer);
      stopped = true;
      relayOf(service).store.journal?.close();
    },
  };
}
