// The operator pages' icons at the right of the workspace toolbar, shown only
// to service operators.
import { Link } from 'react-router';
import { Activity, FlaskConical, ShieldCheck } from 'lucide-react';
import { useAuth } from '../signin/AuthProvider.tsx';
import { isOperator } from './operatorAccess.tsx';

const PAGES = [
  { page: 'e2ee-verify', title: 'E2EE verification', Icon: ShieldCheck },
  { page: 'e2ee-test', title: 'E2EE test', Icon: FlaskConical },
  { page: 'diagnostics', title: 'Sync diagnostics', Icon: Activity },
] as const;

export function OperatorHeaderIcons({ wsId }: { wsId: string | null }) {
  const { user } = useAuth();
  if (!wsId || !isOperator(user)) return null;
  return (
    <span style={{ display: 'inline-flex', gap: 2 }} data-testid="operator-icons">
      {PAGES.map(({ page, title, Icon }) => (
        <Link key={page} to={`/w/${encodeURIComponent(wsId)}/${page}`} className="qv-tool-button" title={title} aria-label={title}>
          <Icon size={15} />
        </Link>
      ))}
    </span>
  );
}
