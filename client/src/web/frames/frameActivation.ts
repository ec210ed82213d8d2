// Whether the person just clicked or typed inside a given frame: the frame
// holds the focus and the page shares the fresh activation (an activation in
// a frame extends to the pages that embed it).

interface UserActivationLike { isActive: boolean }

export function frameHasActivation(frame: HTMLIFrameElement | null): boolean {
  if (!frame || frame.ownerDocument.activeElement !== frame) return false;
  const activation = (frame.ownerDocument.defaultView?.navigator as { userActivation?: UserActivationLike } | undefined)?.userActivation;
  return activation?.isActive === true;
}
