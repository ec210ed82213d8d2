// Paths the workspace can hold may contain line breaks (another member's
// client may write them). The router matches decoded paths against patterns
// whose "*" stops at a line break, so such a path would match no route, not
// even the catch-all, and the window would go blank. The route table is
// matched against the path with its line breaks stood in for; the screens
// below it still read the real location.
import type { ReactNode } from 'react';
import { UNSAFE_LocationContext, type Location, type NavigationType } from 'react-router';

const LINE_BREAKS = /%0A|%0D|%E2%80%A8|%E2%80%A9|[\n\r\u2028\u2029]/gi;

/** The location to match routes against, or undefined when the real one matches as it is. */
export function matchableLocation(location: Location): Location | undefined {
  const pathname = location.pathname.replace(LINE_BREAKS, '%20');
  return pathname === location.pathname ? undefined : { ...location, pathname };
}

/** Gives the screens under a route the real location when the table was matched against a stand-in. */
export function RealLocation({ location, navigationType, children }: { location: Location; navigationType: NavigationType; children: ReactNode }) {
  return <UNSAFE_LocationContext.Provider value={{ location, navigationType }}>{children}</UNSAFE_LocationContext.Provider>;
}
