// Page events after which an open socket is likely dead (network back, page
// restored, tab visible again): each forces a fresh connection.
export interface PageEvents {
  window?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  document?: (Pick<Document, 'addEventListener' | 'removeEventListener'> & { visibilityState?: string }) | null;
}

export function installReconnectTriggers(force: () => void, page: PageEvents = {
  window: typeof window === 'undefined' ? null : window,
  document: typeof document === 'undefined' ? null : document,
}): () => void {
  const onWindow = () => force();
  const onVisibility = () => {
    if (page.document?.visibilityState === 'visible') force();
  };
  page.window?.addEventListener('online', onWindow);
  page.window?.addEventListener('pageshow', onWindow);
  page.document?.addEventListener('visibilitychange', onVisibility);
  return () => {
    page.window?.removeEventListener('online', onWindow);
    page.window?.removeEventListener('pageshow', onWindow);
    page.document?.removeEventListener('visibilitychange', onVisibility);
  };
}
