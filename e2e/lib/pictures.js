// Screenshots as pixels: decoding, pixel-by-pixel comparison and reading colours back.
import { PNG } from "pngjs";

// { width, height, data }: four bytes a pixel (RGBA), rows from the top.
export function decodePng(bytes) {
  return PNG.sync.read(bytes);
}

export function pixel(picture, x, y) {
  const at = (y * picture.width + x) * 4;
  return [...picture.data.subarray(at, at + 3)];
}

// The colours of the pixel's 5 x 5 neighbourhood in both pictures, each once.
function coloursAround(pictures, x, y) {
  const seen = new Map();
  for (const picture of pictures) {
    for (let yy = Math.max(0, y - 2); yy <= Math.min(picture.height - 1, y + 2); ++yy) {
      for (let xx = Math.max(0, x - 2); xx <= Math.min(picture.width - 1, x + 2); ++xx) {
        const colour = pixel(picture, xx, yy);
        seen.set(colour.join(), colour);
      }
    }
  }
  return [...seen.values()];
}

// Where the colour lies along the line from one colour to another (0 at from, 1 at to),
// and how far from that line.
function along(colour, from, to) {
  const axis = [0, 1, 2].map((c) => to[c] - from[c]);
  const length2 = axis.reduce((sum, v) => sum + v * v, 0);
  const t = [0, 1, 2].reduce((sum, c) => sum + (colour[c] - from[c]) * axis[c], 0) / length2;
  const away = Math.hypot(...[0, 1, 2].map((c) => colour[c] - from[c] - t * axis[c]));
  return { t, away };
}

// Whether two colours of one pixel are the same edge with other coverage: both lie, within
// tolerance, between two colours found around the pixel, less than half the way apart.
function sameEdge(first, second, colours, tolerance) {
  const slack = 0.05;
  for (let m = 0; m < colours.length; ++m) {
    for (let n = m + 1; n < colours.length; ++n) {
      const a = along(first, colours[m], colours[n]);
      const b = along(second, colours[m], colours[n]);
      if (
        a.away <= tolerance &&
        b.away <= tolerance &&
        Math.min(a.t, b.t) >= -slack &&
        Math.max(a.t, b.t) <= 1 + slack &&
        Math.abs(a.t - b.t) <= 0.5
      ) {
        return true;
      }
    }
  }
  return false;
}

// Compares two pictures of one size pixel by pixel. A pixel matches when no channel differs
// by more than tolerance, or when it lies on an edge and differs only in how much of it the
// edge covers: both its colours are blends of the same two colours around it, within
// tolerance, and less than half the way apart (see sameEdge). That is what anti-aliasing by
// another rasteriser changes; a part missing or moved changes a pixel from one colour to
// the other, and a part of another colour leaves the line between the two. Returns the
// pixels that do not match, the largest channel difference of any pixel, and a picture of
// the pixels that do not match (red) over a dimmed copy of the first picture.
export function compare(first, second, tolerance) {
  if (first.width !== second.width || first.height !== second.height) {
    return { sameSize: false, differing: first.width * first.height, largest: 255, picture: null };
  }
  const picture = new PNG({ width: first.width, height: first.height });
  let differing = 0;
  let largest = 0;
  for (let at = 0, i = 0; at < first.data.length; at += 4, ++i) {
    let delta = 0;
    for (let c = 0; c < 3; ++c)
      delta = Math.max(delta, Math.abs(first.data[at + c] - second.data[at + c]));
    largest = Math.max(largest, delta);
    let off = false;
    if (delta > tolerance) {
      const x = i % first.width;
      const y = (i - x) / first.width;
      const colours = coloursAround([first, second], x, y);
      off = !sameEdge(pixel(first, x, y), pixel(second, x, y), colours, tolerance);
    }
    if (off) ++differing;
    picture.data[at] = off ? 255 : first.data[at] >> 2;
    picture.data[at + 1] = off ? 0 : first.data[at + 1] >> 2;
    picture.data[at + 2] = off ? 0 : first.data[at + 2] >> 2;
    picture.data[at + 3] = 255;
  }
  return { sameSize: true, differing, largest, picture: PNG.sync.write(picture) };
}
