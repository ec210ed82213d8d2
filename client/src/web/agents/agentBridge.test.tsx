// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { PlatformContext } from '../shell/PlatformContext.tsx';
import { readSetting, storageKeys, writeSetting } from '../shell/settings.ts';
import { stubBridge } from '../shell/testBridge.ts';
import { AgentAccessSection } from './AgentAccessSection.tsx';
import { AGENT_REQUEST_EVENT, disableAgentAccess, enableAgentAccess, listenAgentRequests } from './agentBridge.ts';
import { FakeAgentWorkspaces } from './agent-test-support.ts';

let bridge: ReturnType<typeof stubBridge> | null = null;
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = null;
  localStorage.clear();
});

const TOKEN = 'k'.repeat(43);

describe('the switch commands', () => {
  it('enable stores "true" only after the native side succeeded', async () => {
    bridge = stubBridge({ qv_agent_enable: () => Promise.reject('bind: denied') });
    await expect(enableAgentAccess()).rejects.toBe('bind: denied');
    expect(readSetting(storageKeys.agentApiEnabled)).toBeNull();
    bridge.remove();
    bridge = stubBridge({ qv_agent_enable: () => ({ port: 4100, token: TOKEN }) });
    expect(await enableAgentAccess()).toEqual({ port: 4100, token: TOKEN });
    expect(readSetting(storageKeys.agentApiEnabled)).toBe('true');
  });

  it('disable stores "false" even when the native command then fails', async () => {
    writeSetting(storageKeys.agentApiEnabled, 'true');
    bridge = stubBridge({ qv_agent_disable: () => Promise.reject('broken') });
    await expect(disableAgentAccess()).rejects.toBe('broken');
    expect(readSetting(storageKeys.agentApiEnabled)).toBe('false');
  });
});

describe('answering requests', () => {
  it('each request is answered through qv_agent_respond, failures with their text', async () => {
    const responses: any[] = [];
    bridge = stubBridge({ qv_agent_respond: (args) => void responses.push(args) });
    const source = new FakeAgentWorkspaces();
    source.attachWorkspace('w1', 'Notes');
    const stop = listenAgentRequests(source);
    bridge.emit(AGENT_REQUEST_EVENT, { id: 1, op: 'write', args: { path: 'a.md', content: 'x' } });
    bridge.emit(AGENT_REQUEST_EVENT, { id: 2, op: 'write', args: { path: '_qv/x', content: 'x' } });
    bridge.emit(AGENT_REQUEST_EVENT, { id: 3, op: 'status', args: null });
    await waitFor(() => expect(responses.length).toBe(3));
    const byId = new Map(responses.map((r) => [r.id, r]));
    expect(byId.get(1)).toEqual({ id: 1, ok: true, data: { path: 'a.md' } });
    expect(byId.get(2)).toEqual({ id: 2, ok: false, error: 'reserved path (app code / install record)' });
    expect(byId.get(3)).toEqual({ id: 3, ok: true, data: { workspaceId: 'w1', name: 'Notes', fileCount: 1 } });
    stop();
    expect(bridge.listenerCount(AGENT_REQUEST_EVENT)).toBe(0);
  });
});

describe('the Storage tab section', () => {
  const renderSection = () =>
    render(
      <PlatformContext.Provider value="desktop">
        <AgentAccessSection />
      </PlatformContext.Provider>,
    );

  it('off: a click turns the bridge on and shows the port, never the token; a second click turns it off', async () => {
    bridge = stubBridge({ qv_agent_enable: () => ({ port: 4100, token: TOKEN }), qv_agent_disable: () => null });
    renderSection();
    const toggle = screen.getByRole('switch', { name: 'Allow local agent access' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(screen.getByText(/^Off · A local tool or AI agent/)).toBeTruthy();
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    expect(screen.getByText('127.0.0.1:4100')).toBeTruthy();
    expect(document.body.textContent).not.toContain(TOKEN);
    expect(readSetting(storageKeys.agentApiEnabled)).toBe('true');
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    expect(screen.queryByText('127.0.0.1:4100')).toBeNull();
    expect(bridge.commands()).toEqual(['qv_agent_enable', 'qv_agent_disable']);
  });

  it('shown while on: starts the bridge again; a failing switch-on leaves it off', async () => {
    writeSetting(storageKeys.agentApiEnabled, 'true');
    bridge = stubBridge({ qv_agent_enable: () => ({ port: 4200, token: TOKEN }) });
    renderSection();
    await waitFor(() => expect(screen.getByText('127.0.0.1:4200')).toBeTruthy());
    cleanup();
    bridge.remove();
    localStorage.clear();
    bridge = stubBridge({ qv_agent_enable: () => Promise.reject('bind: denied') });
    renderSection();
    const toggle = screen.getByRole('switch', { name: 'Allow local agent access' });
    fireEvent.click(toggle);
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    expect(toggle.getAttribute('aria-checked')).toBe('false');
  });
});
