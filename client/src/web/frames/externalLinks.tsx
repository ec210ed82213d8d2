// A link an app asks to open goes out only after a click in that app's frame
// or the person's yes: an app must not reach the network silently through
// the system browser.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog, type ConfirmRequest } from '../files/dialogs.tsx';
import { frameHasActivation } from './frameActivation.ts';

export function useExternalLinkGate(frame: () => HTMLIFrameElement | null, appName: string): {
  allow: (url: string) => Promise<boolean>;
  dialog: ReactNode;
} {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const asking = useRef(false);
  const allow = useCallback(
    (url: string) => {
      if (frameHasActivation(frame())) return Promise.resolve(true);
      // One question at a time: a frame cannot pile dialogs up.
      if (asking.current) return Promise.resolve(false);
      asking.current = true;
      return new Promise<boolean>((resolve) => {
        setRequest({
          title: 'Open link?',
          body: `${appName} wants to open ${url} in your browser.`,
          confirmLabel: 'Open',
          resolve: (ok) => {
            asking.current = false;
            setRequest(null);
            resolve(ok);
          },
        });
      });
    },
    [frame, appName],
  );
  return { allow, dialog: request ? <ConfirmDialog request={request} /> : null };
}
