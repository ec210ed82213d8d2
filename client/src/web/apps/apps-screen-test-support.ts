// A workspace for the apps screens' tests: the in-memory file facade plus the
// hub view screens read records through, kept in step with every write.
import * as Y from 'yjs';
import { MemoryWorkspace } from '../../shared/apps/memory-workspace-test-support.ts';
import type { RecordHub } from '../../shared/apps/installed-apps.ts';

export class MemoryAppsHub extends MemoryWorkspace implements RecordHub {
  private readonly textDoc = new Y.Doc();

  subscribeFile(path: string): Y.Text {
    return this.textDoc.getText(path);
  }

  override async writeFile(path: string, text: string): Promise<void> {
    const shared = this.subscribeFile(path);
    this.textDoc.transact(() => {
      shared.delete(0, shared.length);
      shared.insert(0, text);
    });
    await super.writeFile(path, text);
  }
}
