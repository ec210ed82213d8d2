// The app's own location lives in the fragment of the shell's URL, so back,
// forward, reloads and shared links reach the app. The app's reports never
// echo back to it; history moves do.
import { useCallback, useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { isValidLocation } from '../../shared/frame-protocol/messages.ts';

export interface FrameLocation {
  /** On "qv-app-ready": the fragment to hand the app, if it is a location. */
  initial(): string | null;
  /** On "qv-location" from the app. */
  reported(path: unknown, push: unknown): void;
}

export function useFrameLocation(post: (path: string) => void): FrameLocation {
  const location = useLocation();
  const navigate = useNavigate();
  const renderedOn = useRef(location.pathname);
  const current = useRef(location);
  current.current = location;
  const remembered = useRef<string | null>(null);

  useEffect(() => {
    const fragment = location.hash.replace(/^#/, '');
    const candidate = fragment === '' && remembered.current !== null ? '/' : fragment;
    if (candidate === '' || candidate === remembered.current || !isValidLocation(candidate)) return;
    remembered.current = candidate;
    post(candidate);
    // Only a change of the fragment counts; post is the caller's latest sender.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location.hash]);

  const initial = useCallback(() => {
    const fragment = current.current.hash.replace(/^#/, '');
    return isValidLocation(fragment) ? fragment : null;
  }, []);

  const reported = useCallback(
    (path: unknown, push: unknown) => {
      const here = current.current;
      if (!isValidLocation(path) || here.pathname !== renderedOn.current) return;
      remembered.current = path;
      navigate({ pathname: here.pathname, search: here.search, hash: `#${path}` }, { replace: push !== true });
    },
    [navigate],
  );

  return { initial, reported };
}
