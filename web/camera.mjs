// The page's own copy of the render camera. The page sends eye, target and up with
// every move (EYE, TARGET, UP), so it always knows the view it shows and can put it in
// a shared link or an exported script. Framing follows the server's: target at the
// centre of the volume's box, eye straight in front on +z at the distance where the
// box's diagonal fills the vertical field of view.

export const FIELD_OF_VIEW_DEGREES = 55;

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const length = (a) => Math.hypot(a[0], a[1], a[2]);
const normalize = (a) => {
  const l = length(a);
  return l > 0 ? scale(a, 1 / l) : a.slice();
};

// Rodrigues' rotation of v about the unit axis k by angle radians.
function rotate(v, k, angle) {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return add(add(scale(v, c), scale(cross(k, v), s)), scale(k, dot(k, v) * (1 - c)));
}

// The box the server puts a volume in: the physical extent scaled so its longest side
// is 1 (voxel counts alone when a voxel size is unusable). reply is the JSON of the
// load reply ("x", "y", "z", "pixel_size_x", ...).
export function volumeBox(reply) {
  const counts = [reply.x, reply.y, reply.z].map(Number);
  const sizes = [reply.pixel_size_x, reply.pixel_size_y, reply.pixel_size_z].map(Number);
  const extent = counts.map((n, i) => n * sizes[i]);
  const m = Math.max(...extent);
  if (m > 0 && Number.isFinite(m) && extent.every((e) => e > 0)) {
    return extent.map((e) => e / m);
  }
  const mc = Math.max(1, ...counts);
  return counts.map((n) => n / mc);
}

export class CameraModel {
  constructor() {
    this.eye = [0.5, 0.5, 2];
    this.target = [0.5, 0.5, 0.5];
    this.up = [0, 1, 0];
  }

  frame(box) {
    this.target = scale(box, 0.5);
    this.up = [0, 1, 0];
    const half = ((FIELD_OF_VIEW_DEGREES / 2) * Math.PI) / 180;
    const distance = (length(box) * 0.5) / Math.tan(half);
    this.eye = add(this.target, [0, 0, distance]);
  }

  distance() {
    return length(sub(this.eye, this.target));
  }

  // Screen-right unit vector.
  right() {
    const r = cross(sub(this.target, this.eye), this.up);
    return length(r) > 1e-12 ? normalize(r) : [1, 0, 0];
  }

  // Turns the eye about the target: dx (radians) about the up vector, dy (radians)
  // about the screen-right vector; up turns with it so the view never flips.
  orbit(dx, dy) {
    let offset = sub(this.eye, this.target);
    let up = this.up;
    if (dx !== 0) {
      const axis = normalize(up);
      offset = rotate(offset, axis, -dx);
    }
    if (dy !== 0) {
      const axis = normalize(cross(up, offset));
      if (length(axis) > 0) {
        offset = rotate(offset, axis, -dy);
        up = rotate(up, axis, -dy);
      }
    }
    this.eye = add(this.target, offset);
    this.up = normalize(up);
  }

  // Moves eye and target together by fractions of the view's height (dx right, dy up).
  pan(fx, fy) {
    const d = this.distance();
    const up = normalize(this.up);
    const move = add(scale(this.right(), -fx * d), scale(up, fy * d));
    this.eye = add(this.eye, move);
    this.target = add(this.target, move);
  }

  // factor < 1 moves closer. Stops short of the target and of overflow.
  zoom(factor) {
    if (!(factor > 0) || !Number.isFinite(factor)) {
      return;
    }
    const offset = scale(sub(this.eye, this.target), factor);
    const l = length(offset);
    if (l < 1e-3 || l > 1e6) {
      return;
    }
    this.eye = add(this.target, offset);
  }

  commands() {
    return [
      ["EYE", ...this.eye],
      ["TARGET", ...this.target],
      ["UP", ...this.up],
    ];
  }

  toJSON() {
    return { eye: this.eye, target: this.target, up: this.up };
  }

  // Takes eye/target/up from an object such as toJSON() gives; ignores anything that
  // is not three finite numbers or that leaves no usable view.
  assign(view) {
    const ok = (v) => Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === "number" && Number.isFinite(x));
    if (!view || !ok(view.eye) || !ok(view.target) || !ok(view.up)) {
      return false;
    }
    if (length(sub(view.eye, view.target)) === 0 || length(view.up) === 0) {
      return false;
    }
    this.eye = view.eye.slice();
    this.target = view.target.slice();
    this.up = view.up.slice();
    return true;
  }
}

// The server's default channel colours: magenta, white and cyan for the first three,
// then hues a golden-ratio step apart (HSL, full saturation, lightness 0.5).
export function defaultChannelColor(i) {
  const fixed = [
    [1, 0, 1],
    [1, 1, 1],
    [0, 1, 1],
  ];
  if (i < 3) {
    return fixed[i];
  }
  let hue = 0;
  for (let k = 0; k < i - 3; ++k) {
    hue = (hue + 0.618034) % 1;
  }
  const f = (n) => {
    const k = (n + hue * 12) % 12;
    return 0.5 - 0.5 * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}
