import { describe, expect, it } from 'vitest';
import { E2EE_NACK_TOO_LARGE, E2EE_NACK_UNSIGNED } from '../../shared/protocol/relay-messages.ts';
import { rejectedText } from './Banners.tsx';

describe('the banner of a refused change', () => {
  it.each([
    ['big.md', E2EE_NACK_TOO_LARGE, "“big.md” is too large to sync in one change (over the 16 MB per-change limit) and was not shared. It's still in your local copy; split it into smaller files."],
    [null, E2EE_NACK_TOO_LARGE, "A recent change was too large to sync in one change (over the 16 MB per-change limit) and was not shared. It's still in your local copy; split it into smaller files."],
    ['a.md', E2EE_NACK_UNSIGNED, "“a.md” couldn't be saved to the server and was not shared. It's still in your local copy."],
    [null, 4, "A recent change couldn't be saved to the server and was not shared. It's still in your local copy."],
  ])('%s, refusal %i', (file, reason, text) => {
    expect(rejectedText(file, reason)).toBe(text);
  });
});
