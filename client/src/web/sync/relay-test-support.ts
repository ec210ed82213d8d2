// For tests of several web clients through the devservice's relay: devices
// that go offline and come back, their file facades, and what the relay holds.
import * as Y from 'yjs';
import { encodePath } from '../../shared/files/text-format.ts';
import { fileMetaMap, readFileId } from '../../shared/files/workspace-meta.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { bearerHttp, eventually, textOnRelay, UNREACHABLE_RELAY, useRelayClients, type TestMember, type TestWorkspace } from '../../cli/hub-test-support.ts';
import { makeWorkspaceFiles, stableHubFacade, type FileService } from '../workspace/makeWorkspaceFiles.ts';
import type { EngineOptions } from '../../cli/hub-test-support.ts';
import type { HubInputs, SyncEngine } from './engine/sync-engine.ts';

export interface Device {
  name: string;
  engine: SyncEngine;
  inputs: HubInputs;
  /** The file facade, deleting files on the service as the window does. */
  files: WorkspaceFiles;
  online(): void;
  offline(): void;
  /** The path's text once its local copy is loaded. */
  open(path: string): Promise<Y.Text>;
  /** The path's file id once this device caught up on it. */
  caughtUp(path: string): Promise<string>;
  /** The path's text as this device holds it now ('' when it has no entry). */
  text(path: string): string;
  paths(): string[];
}

type RelayClients = ReturnType<typeof useRelayClients>;

/**
 * A device of the member. Of two entries made for one path without seeing
 * each other, the one made by the higher meta client id wins.
 */
export function relayDevice(
  relay: RelayClients, w: TestWorkspace, member: TestMember, name: string, metaClientId: number, options?: EngineOptions,
): Device {
  const prefix = `${name}${Math.random().toString(36).slice(2)}`;
  const { engine, inputs } = relay.engine(w, member, prefix, name, options);
  engine.core.doc.clientID = metaClientId;
  const http = bearerHttp(w.svc.url, member.token);
  const service: FileService = {
    downloadBlob: async () => null,
    storeBlob: async () => undefined,
    deleteFile: (workspaceId, fileId) => http.json(`/api/workspaces/${workspaceId}/files/${encodePath(fileId)}`, { method: 'DELETE' }),
  };
  const hub = () => engine.hub();
  return {
    name, engine, inputs,
    files: makeWorkspaceFiles(stableHubFacade(hub), w.workspaceId, w.key, { service, expectedTextWaitMs: 2000 }),
    online: () => engine.update(inputs),
    offline: () => engine.update({ ...inputs, wsUrl: UNREACHABLE_RELAY }),
    async open(path) {
      const text = hub().subscribeFile(path);
      await hub().whenFileLoaded(path);
      return text;
    },
    async caughtUp(path) {
      await eventually(() => !!readFileId(hub().doc, path), `${name} to list ${path}`);
      const wire = readFileId(hub().doc, path)!;
      await eventually(() => !!engine.current?.isCaughtUp(wire), `${name} caught up on ${path}`);
      return wire;
    },
    text(path) {
      if (!fileMetaMap(hub().doc).has(path)) return '';
      return hub().subscribeFile(path).toString();
    },
    paths: () => [...fileMetaMap(hub().doc).keys()].sort(),
  };
}

/** The path's text as a reader that has only the relay sees it. */
export const relayText = textOnRelay;

/** The relay holds everything the text holds. */
export async function storedOnRelay(w: TestWorkspace, wire: string, text: Y.Text): Promise<void> {
  const reader = await w.hub(w.members[0]);
  try {
    await eventually(() => w.relay.store.head(w.workspaceId, wire) > 0, 'a stored frame');
    const doc = await reader.openWire(wire);
    if (doc.getText('content').toString() !== text.toString()) throw new Error(`the relay holds "${doc.getText('content').toString()}"`);
  } finally {
    await reader.close();
  }
}

export function occurrences(text: string, marker: string): number {
  return text.split(marker).length - 1;
}

export const pause = (ms = 150) => new Promise((resolve) => setTimeout(resolve, ms));
