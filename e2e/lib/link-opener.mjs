// The system's opener for web and mail links, made for a test run: a script
// that only records what it was handed, made the default handler through
// PATH and the XDG folders of this process (programs started later inherit them).
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Installs the recording opener; `folder` is to be removed after the run. */
export function installRecordingOpener(prefix = 'qv-e2e-opener-') {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  const record = join(folder, 'opened.txt');
  const bin = join(folder, 'bin');
  const apps = join(folder, 'data', 'applications');
  mkdirSync(bin, { recursive: true });
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(folder, 'config'), { recursive: true });
  writeFileSync(join(bin, 'qv-test-opener'), `#!/bin/sh\necho "$1" >> '${record}'\n`);
  chmodSync(join(bin, 'qv-test-opener'), 0o755);
  writeFileSync(
    join(apps, 'qv-test-opener.desktop'),
    '[Desktop Entry]\nType=Application\nName=Test opener\nExec=qv-test-opener %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n',
  );
  const mimeapps =
    '[Default Applications]\nx-scheme-handler/http=qv-test-opener.desktop\nx-scheme-handler/https=qv-test-opener.desktop\nx-scheme-handler/mailto=qv-test-opener.desktop\n';
  writeFileSync(join(apps, 'mimeapps.list'), mimeapps);
  writeFileSync(join(folder, 'config', 'mimeapps.list'), mimeapps);
  process.env.PATH = `${bin}:${process.env.PATH}`;
  process.env.XDG_DATA_DIRS = `${join(folder, 'data')}:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`;
  process.env.XDG_CONFIG_DIRS = `${join(folder, 'config')}:${process.env.XDG_CONFIG_DIRS ?? '/etc/xdg'}`;
  return {
    folder,
    /** Whether the opener was handed a link containing `part`. */
    opened: (part) => existsSync(record) && readFileSync(record, 'utf8').includes(part),
  };
}
