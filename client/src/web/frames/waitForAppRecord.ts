// Waits for an app's install record to sync and parse. The record's file is
// opened only once the file list has its id: opening it earlier would mint a
// second id for the same file on this device.
import * as Y from 'yjs';
import { appRecordPath } from '../../shared/apps/app-names.ts';
import { parseAppRecord, type AppRecord } from '../../shared/apps/app-record.ts';
import { fileMetaMap, readFileId } from '../../shared/files/workspace-meta.ts';

export interface RecordHub {
  doc: Y.Doc;
  subscribeFile(path: string): Y.Text;
}

/** Resolves with the parsed record; never rejects, and stops watching once cancelled. */
export function waitForAppRecord(hub: RecordHub, app: string, cancelled: () => boolean): Promise<AppRecord> {
  const path = appRecordPath(app);
  return new Promise((resolve) => {
    let text: Y.Text | null = null;
    const meta = fileMetaMap(hub.doc);
    const stop = () => {
      meta.unobserveDeep(check);
      text?.unobserve(check);
    };
    function check(): void {
      if (cancelled()) {
        stop();
        return;
      }
      if (!text) {
        if (readFileId(hub.doc, path) === null) return;
        text = hub.subscribeFile(path);
        text.observe(check);
      }
      const record = parseAppRecord(text.toString(), { allowLocal: false });
      if (!record) return;
      stop();
      resolve(record);
    }
    meta.observeDeep(check);
    check();
  });
}
