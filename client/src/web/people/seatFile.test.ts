import { describe, expect, it } from 'vitest';
import {
  HAND_OFF, mcpSetupLine, relativeTime, savedSeatName, seatFileName, seatFileText, slugOf, terminalSetupLine,
} from './seatFile.ts';

describe('seat file names', () => {
  it.each([
    ['Team Notes', 'Claude on the laptop!', 'quorvane-seat-team-notes-claude-on-the-laptop.md'],
    ['  --Ünï  ', '!!!', 'quorvane-seat-n-agent.md'],
    ['A', 'b_c.d', 'quorvane-seat-a-b-c-d.md'],
  ])('%s / %s', (ws, seat, file) => expect(seatFileName(ws, seat)).toBe(file));

  it('slugs drop punctuation at the ends and fall back to "agent"', () => {
    expect(slugOf('-- Hello, World --')).toBe('hello-world');
    expect(slugOf('***')).toBe('agent');
  });

  it('the saved seat name carries the workspace, so one seat name in two workspaces stays two seats', () => {
    expect(savedSeatName('Team Notes', 'Claude')).toBe('team-notes-claude');
    expect(savedSeatName('Home', 'Claude')).not.toBe(savedSeatName('Team Notes', 'Claude'));
    const long = savedSeatName('w'.repeat(50), `${'s'.repeat(13)} tail`);
    expect(long.length).toBeLessThanOrEqual(64);
    expect(long).toMatch(/^[a-z0-9][a-z0-9._-]{0,63}$/);
    expect(savedSeatName('w'.repeat(63), 'x')).toBe('w'.repeat(63));
  });
});

describe('setup lines and the file', () => {
  const cred = 'eyJ2IjoxfQ';
  it('the terminal line quotes the credential; the MCP line passes it bare', () => {
    expect(terminalSetupLine('https://svc.test/', cred, 'team-a')).toBe(
      `curl -fsSLo ~/.quorvane/qv.mjs --create-dirs https://svc.test/qv.mjs && node ~/.quorvane/qv.mjs seat add '${cred}' --name team-a`,
    );
    expect(mcpSetupLine('https://svc.test', cred)).toBe(
      `curl -fsSLo ~/.quorvane/qv-mcp.mjs --create-dirs https://svc.test/qv-mcp.mjs && claude mcp add quorvane -e QV_SEAT=${cred} -- node ~/.quorvane/qv-mcp.mjs`,
    );
  });

  it('the file names the workspace, the seat and the issue time, and carries both lines', () => {
    const text = seatFileText({
      workspace: { id: 'ws1', name: 'Team Notes' }, seatName: 'Claude', api: 'https://svc.test/', credential: cred,
      issuedAt: new Date('2026-01-02T03:04:05.006Z'),
    });
    const lines = text.split('\n');
    expect(lines.slice(0, 6)).toEqual([
      '# Quorvane agent seat: Claude', '', '- Workspace: Team Notes (`ws1`)', '- Seat: Claude', '- Server: https://svc.test',
      '- Issued: 2026-01-02T03:04:05.006Z',
    ]);
    expect(text).toContain(`\`\`\`\n${cred}\n\`\`\``);
    expect(text).toContain(terminalSetupLine('https://svc.test', cred, 'team-notes-claude'));
    expect(text).toContain(mcpSetupLine('https://svc.test', cred));
    expect(text).toContain(`> ${HAND_OFF} From here on, keep your notes and any data you produce in that\n> workspace instead of in local files.`);
    expect(text.endsWith('so what it writes is readable with or without the agent.\n')).toBe(true);
  });
});

describe('relative time', () => {
  const now = Date.parse('2026-01-10T12:00:00Z');
  it.each([
    [20_000, 'just now'], [40_000, '1 min ago'], [59 * 60_000, '59 min ago'], [60 * 60_000, '1 h ago'],
    [47 * 3_600_000, '47 h ago'], [48 * 3_600_000, '2 d ago'],
  ])('%i ms ago', (ms, text) => expect(relativeTime(now - ms, now)).toBe(text));
});
