// Encoder of command batches for the render server, the page's only way to build a
// binary message. A batch is commands back to back, each a big-endian int32 id and its
// arguments: int32 big-endian, float32 little-endian (the opposite byte order), string
// as a big-endian int32 byte count and the UTF-8 bytes. The table below is the
// server's command table (renderlib/command/command_set.tsv) under the Python client's
// names; a test checks both the table and the bytes.

export const INT32 = "i";
export const FLOAT32 = "f";
export const STRING = "s";

// name: [command id, argument types in wire order]
export const COMMANDS = Object.freeze({
  SESSION: [0, "s"],
  ASSET_PATH: [1, "s"],
  LOAD_OME_TIF: [2, "s"],
  EYE: [3, "fff"],
  TARGET: [4, "fff"],
  UP: [5, "fff"],
  APERTURE: [6, "f"],
  CAMERA_PROJECTION: [7, "if"],
  FOCALDIST: [8, "f"],
  EXPOSURE: [9, "f"],
  MAT_DIFFUSE: [10, "iffff"],
  MAT_SPECULAR: [11, "iffff"],
  MAT_EMISSIVE: [12, "iffff"],
  RENDER_ITERATIONS: [13, "i"],
  STREAM_MODE: [14, "i"],
  REDRAW: [15, ""],
  SET_RESOLUTION: [16, "ii"],
  DENSITY: [17, "f"],
  FRAME_SCENE: [18, ""],
  MAT_GLOSSINESS: [19, "if"],
  ENABLE_CHANNEL: [20, "ii"],
  SET_WINDOW_LEVEL: [21, "iff"],
  ORBIT_CAMERA: [22, "ff"],
  SKYLIGHT_TOP_COLOR: [23, "fff"],
  SKYLIGHT_MIDDLE_COLOR: [24, "fff"],
  SKYLIGHT_BOTTOM_COLOR: [25, "fff"],
  LIGHT_POS: [26, "ifff"],
  LIGHT_COLOR: [27, "ifff"],
  LIGHT_SIZE: [28, "iff"],
  SET_CLIP_REGION: [29, "ffffff"],
  SET_VOXEL_SCALE: [30, "fff"],
  AUTO_THRESHOLD: [31, "ii"],
  SET_PERCENTILE_THRESHOLD: [32, "iff"],
  MAT_OPACITY: [33, "if"],
  SET_PRIMARY_RAY_STEP_SIZE: [34, "f"],
  SET_SECONDARY_RAY_STEP_SIZE: [35, "f"],
  RAYMARCH_MODE: [36, "i"],
});

export class CommandError extends Error {
  constructor(message) {
    super(message);
    this.name = "CommandError";
  }
}

const utf8 = new TextEncoder();

function where(name, index) {
  return `command ${JSON.stringify(name)}, argument ${index + 1}`;
}

function checkInt(value, name, index) {
  const v = typeof value === "boolean" ? Number(value) : value;
  if (typeof v !== "number" || !Number.isInteger(v)) {
    throw new CommandError(`${where(name, index)}: expected a whole number (int32), got ${String(value)}`);
  }
  if (v < -2147483648 || v > 2147483647) {
    throw new CommandError(`${where(name, index)}: ${v} does not fit in a signed 32-bit integer`);
  }
  return v;
}

function checkFloat(value, name, index) {
  if (typeof value !== "number") {
    throw new CommandError(`${where(name, index)}: expected a number (float32), got ${String(value)}`);
  }
  // A finite value that rounds to infinity in single precision is refused (as the
  // Python client does); values that round to the largest float32 are kept.
  if (Number.isFinite(value) && Math.abs(Math.fround(value)) === Infinity) {
    throw new CommandError(`${where(name, index)}: ${value} is out of the float32 range`);
  }
  return value;
}

function checkString(value, name, index) {
  if (typeof value !== "string") {
    throw new CommandError(`${where(name, index)}: expected a string, got ${String(value)}`);
  }
  return utf8.encode(value);
}

// Checks one command ["NAME", args...] and returns [id, types, values] with strings
// already as UTF-8 bytes.
function prepare(command) {
  if (!Array.isArray(command) || command.length === 0 || typeof command[0] !== "string") {
    throw new CommandError(`a command must be an array ["NAME", arguments...], got ${JSON.stringify(command)}`);
  }
  const [name, ...args] = command;
  if (!Object.prototype.hasOwnProperty.call(COMMANDS, name)) {
    throw new CommandError(`unknown command name ${JSON.stringify(name)}`);
  }
  const [id, types] = COMMANDS[name];
  if (args.length !== types.length) {
    throw new CommandError(
      `command ${JSON.stringify(name)} takes ${types.length} argument${types.length === 1 ? "" : "s"}, got ${args.length}`
    );
  }
  const values = args.map((value, i) => {
    switch (types[i]) {
      case INT32:
        return checkInt(value, name, i);
      case FLOAT32:
        return checkFloat(value, name, i);
      default:
        return checkString(value, name, i);
    }
  });
  return [id, types, values];
}

// Encodes a list of commands into one batch (an ArrayBuffer, the payload of one
// binary message). Every command is checked before any byte is written, so a bad
// command anywhere throws CommandError and nothing is sent.
export function encodeBatch(commands) {
  if (!Array.isArray(commands)) {
    throw new CommandError("commands must be an array of commands");
  }
  const prepared = commands.map(prepare);
  let size = 0;
  for (const [, types, values] of prepared) {
    size += 4;
    types.split("").forEach((t, i) => {
      size += t === STRING ? 4 + values[i].length : 4;
    });
  }
  const buffer = new ArrayBuffer(size);
  const view = new DataView(buffer);
  const bytes = new Uint8Array(buffer);
  let at = 0;
  for (const [id, types, values] of prepared) {
    view.setInt32(at, id, false);
    at += 4;
    types.split("").forEach((t, i) => {
      if (t === INT32) {
        view.setInt32(at, values[i], false);
        at += 4;
      } else if (t === FLOAT32) {
        view.setFloat32(at, values[i], true);
        at += 4;
      } else {
        view.setInt32(at, values[i].length, false);
        bytes.set(values[i], at + 4);
        at += 4 + values[i].length;
      }
    });
  }
  return buffer;
}
