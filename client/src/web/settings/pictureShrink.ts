// A picked picture shrunk to a small square data URL the service can keep
// inline: the centred square of the image, drawn at 128 × 128.

export const PICTURE_SIDE = 128;
export const MAX_DATA_URL_LENGTH = 32_768;
export const QUALITIES = [0.85, 0.7, 0.55, 0.4];

export const UNREADABLE = 'That file isn’t an image we can read.';
export const NO_CANVAS = 'Could not process that image.';
export const TOO_DETAILED = 'That image is too detailed to shrink. Try a simpler one.';

/** The centred square of a width × height image. */
export function centreSquare(width: number, height: number): { sx: number; sy: number; side: number } {
  const side = Math.min(width, height);
  return { sx: Math.floor((width - side) / 2), sy: Math.floor((height - side) / 2), side };
}

export interface DecodedImage {
  width: number;
  height: number;
  source: CanvasImageSource;
}

export interface PictureCanvas {
  /** Null when the canvas has no 2D context. */
  draw(image: DecodedImage, square: { sx: number; sy: number; side: number }): boolean;
  toDataURL(type: string, quality: number): string;
}

// A browser that cannot encode WebP hands back PNG instead, which is large;
// JPEG of the same size is what it can always make.
function encodeOnce(canvas: PictureCanvas, quality: number): string {
  const webp = canvas.toDataURL('image/webp', quality);
  if (webp.startsWith('data:image/webp')) return webp;
  return canvas.toDataURL('image/jpeg', quality);
}

/** The data URL to send, or throws one of the texts above. */
export function encodePicture(image: DecodedImage, canvas: PictureCanvas): string {
  if (!canvas.draw(image, centreSquare(image.width, image.height))) throw new Error(NO_CANVAS);
  for (const quality of QUALITIES) {
    const url = encodeOnce(canvas, quality);
    if (url.length <= MAX_DATA_URL_LENGTH) return url;
  }
  throw new Error(TOO_DETAILED);
}

function domCanvas(): PictureCanvas {
  const canvas = document.createElement('canvas');
  canvas.width = PICTURE_SIDE;
  canvas.height = PICTURE_SIDE;
  return {
    draw(image, { sx, sy, side }) {
      const context = canvas.getContext('2d');
      if (!context) return false;
      context.drawImage(image.source, sx, sy, side, side, 0, 0, PICTURE_SIDE, PICTURE_SIDE);
      return true;
    },
    toDataURL: (type, quality) => canvas.toDataURL(type, quality),
  };
}

async function decode(file: Blob): Promise<DecodedImage> {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    if (!img.naturalWidth || !img.naturalHeight) throw new Error('empty');
    return { width: img.naturalWidth, height: img.naturalHeight, source: img };
  } catch {
    throw new Error(UNREADABLE);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The picked file as a small square data URL. */
export async function shrinkPicture(file: Blob): Promise<string> {
  return encodePicture(await decode(file), domCanvas());
}

export const PICTURE_TYPES = 'image/jpeg,image/png,image/webp,image/gif';
