// A gallery app running as a throwaway demo. Where the page's policy does not
// admit the demo's frame (the desktop only frames its own app hosts and
// loopback), the listing opens outside instead of showing an empty frame.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../appsUi.tsx';
import type { GalleryScreensApi } from './galleryTexts.ts';

export const DEMO_SANDBOX = 'allow-scripts allow-same-origin allow-downloads';

/** Whether the page may frame this address: the desktop admits loopback and its app scheme only. */
export function demoFrameAllowed(frameSrc: string, desktop: boolean): boolean {
  if (!desktop) return true;
  try {
    const url = new URL(frameSrc);
    return (url.protocol === 'http:' && (url.hostname === 'localhost' || url.hostname === '127.0.0.1')) || url.protocol === 'qvapp:';
  } catch {
    return false;
  }
}

export interface LiveDemoProps {
  api: GalleryScreensApi;
  id: string;
  handle: string;
  slug: string;
  version?: string | null;
  title: string;
  desktop: boolean;
  openOutside(): void;
  /** Connects the in-memory demo workspace to the frame, when the host offers one. */
  connect?(frame: HTMLIFrameElement, origin: string, folder: string): () => void;
}

export function LiveDemo({ api, id, handle, slug, version, title, desktop, openOutside, connect }: LiveDemoProps) {
  const [frameSrc, setFrameSrc] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [blocked, setBlocked] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    let live = true;
    setFrameSrc(null);
    setError(null);
    api.galleryLaunch(id, version ?? undefined).then(
      (r) => live && setFrameSrc(r.frameSrc),
      (e) => live && setError(errorText(e, 'Could not start the demo')),
    );
    return () => {
      live = false;
    };
  }, [api, id, version]);

  useEffect(() => {
    if (!frameSrc) return;
    const onViolation = (e: SecurityPolicyViolationEvent) => {
      if (e.violatedDirective.startsWith('frame-src') && e.blockedURI && frameSrc.startsWith(e.blockedURI)) setBlocked(true);
    };
    document.addEventListener('securitypolicyviolation', onViolation);
    return () => document.removeEventListener('securitypolicyviolation', onViolation);
  }, [frameSrc]);

  useEffect(() => {
    if (!frameSrc || !frame.current || !connect) return;
    return connect(frame.current, new URL(frameSrc).origin, `${handle}.${slug}`);
  }, [frameSrc, connect, handle, slug]);

  if (error) return <p className="qv-apps-error" role="alert">{error}</p>;
  if (!frameSrc) return <p className="qv-apps-muted">Starting demo…</p>;
  if (blocked || !demoFrameAllowed(frameSrc, desktop)) {
    return (
      <div className="qv-apps-card" data-testid="demo-outside">
        <p className="qv-apps-muted" style={{ marginTop: 0 }}>The live demo runs in the gallery on the web.</p>
        <button type="button" className="qv-apps-button" onClick={openOutside}>Open the live demo ↗</button>
      </div>
    );
  }
  return (
    <div>
      <iframe ref={frame} title={title} src={frameSrc} sandbox={DEMO_SANDBOX}
        style={{ width: '100%', height: expanded ? 640 : 320, border: '1px solid var(--qv-border)', borderRadius: 8, transition: 'height 0.2s', background: 'var(--qv-bg)' }} />
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span className="qv-apps-muted">Live demo · a throwaway sandbox, nothing is saved.</span>
        <button type="button" className="qv-apps-link" onClick={() => setExpanded((v) => !v)}>{expanded ? 'Collapse' : 'Expand preview'}</button>
      </div>
    </div>
  );
}
