// The file a user saves their recovery key in.
export const RECOVERY_KEY_FILE_NAME = 'quorvane-recovery-key.txt';

export function recoveryKeyFileText(recoveryKey: string): string {
  return [
    'Quorvane encryption recovery key',
    '',
    recoveryKey,
    '',
    'Keep this somewhere safe. It restores access to your encrypted files if you forget your passphrase. We cannot recover it for you.',
    '',
  ].join('\n');
}

/** Hands the file to the page's download handling. */
export function downloadRecoveryKey(recoveryKey: string): void {
  const url = URL.createObjectURL(new Blob([recoveryKeyFileText(recoveryKey)], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = RECOVERY_KEY_FILE_NAME;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy by the next turn.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
