// A file dropped where no screen takes it would make the webview navigate to
// the file and leave the program; the default is refused for the whole document.
import { useEffect } from 'react';

export function preventFileNavigation(target: Pick<Document, 'addEventListener' | 'removeEventListener'>): () => void {
  const refuse = (e: Event) => e.preventDefault();
  target.addEventListener('dragover', refuse);
  target.addEventListener('drop', refuse);
  return () => {
    target.removeEventListener('dragover', refuse);
    target.removeEventListener('drop', refuse);
  };
}

export function usePreventFileNavigation(): void {
  useEffect(() => preventFileNavigation(document), []);
}
