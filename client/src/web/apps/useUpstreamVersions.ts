// The gallery's newer versions of the apps forked here, polled while shown.
import { useEffect, useMemo, useState } from 'react';
import type { AppRecord } from '../../shared/apps/app-record.ts';
import type { GalleryApi } from '../../shared/apps/gallery-api.ts';
import { galleryIdsOf, UpstreamVersions } from '../../shared/apps/upstream.ts';

export function useUpstreamVersions(records: ReadonlyMap<string, AppRecord>, api: Pick<GalleryApi, 'galleryVersions'>): (name: string) => string | null {
  const [tick, setTick] = useState(0);
  const poller = useMemo(() => new UpstreamVersions(api, () => setTick((t) => t + 1)), [api]);
  const ids = galleryIdsOf([...records.values()]).join(',');
  useEffect(() => {
    poller.start(ids ? ids.split(',') : []);
    return () => poller.stop();
    // any record change asks again, as does a new set of ids
  }, [poller, ids, records]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => (name: string) => poller.upstreamVersionOf(records.get(name) ?? null), [poller, records, tick]);
}
