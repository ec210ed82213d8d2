// The header the apps list and the gallery share.
import { Plus } from 'lucide-react';
import { Link } from 'react-router';

export interface AppsHeaderProps {
  wsId: string;
  search: string;
  onSearch(text: string): void;
  onGallery(): void;
  newOpen: boolean;
  onToggleNew(): void;
}

export function AppsHeader({ wsId, search, onSearch, onGallery, newOpen, onToggleNew }: AppsHeaderProps) {
  const docs = (page: string) => `/w/${encodeURIComponent(wsId)}/docs?page=${page}`;
  return (
    <div className="qv-apps-header">
      <input type="search" placeholder="Search apps and gallery…" value={search} onChange={(e) => onSearch(e.target.value)} aria-label="Search apps and gallery…" />
      <button type="button" className="qv-apps-button" onClick={onGallery}>Gallery</button>
      <button type="button" className={`qv-apps-button${newOpen ? '' : ' primary'}`} aria-pressed={newOpen} onClick={onToggleNew}><Plus size={14} /> New app</button>
      <Link className="qv-apps-link" to={docs('apps')}>How apps work</Link>
      <Link className="qv-apps-link" to={docs('building-apps')}>Build one</Link>
    </div>
  );
}
