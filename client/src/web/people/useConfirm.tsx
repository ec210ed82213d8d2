// Asking before a destructive step: `confirm` resolves true or false once the
// person answers, and `dialog` is what to draw meanwhile (null when nothing is asked).
import { useCallback, useState, type ReactNode } from 'react';
import { ConfirmDialog, type ConfirmRequest } from '../files/dialogs.tsx';

export type AskConfirm = (request: Omit<ConfirmRequest, 'resolve'>) => Promise<boolean>;

export function useConfirm(): { confirm: AskConfirm; dialog: ReactNode } {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const confirm = useCallback<AskConfirm>(
    (asked) =>
      new Promise<boolean>((resolve) => {
        setRequest({
          ...asked,
          resolve: (ok) => {
            setRequest(null);
            resolve(ok);
          },
        });
      }),
    [],
  );
  return { confirm, dialog: request ? <ConfirmDialog request={request} /> : null };
}
