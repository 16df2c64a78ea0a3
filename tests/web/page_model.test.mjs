// The page's camera model (it must frame a volume as the server does, and its moves
// must keep a usable view) and its script export.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";

import { CameraModel, defaultChannelColor, volumeBox } from "../../web/camera.mjs";
import { outputName, pythonScript } from "../../web/script.mjs";

const close = (a, b, eps = 1e-9) => a.every((x, i) => Math.abs(x - b[i]) <= eps);
const len = (v) => Math.hypot(...v);
const sub = (a, b) => a.map((x, i) => x - b[i]);

test("the volume box is the physical extent scaled to a longest side of 1", () => {
  const cases = [
    [{ x: 32, y: 24, z: 8, pixel_size_x: 0.5, pixel_size_y: 0.25, pixel_size_z: 2 }, [1, 6 / 16, 1]],
    [{ x: 100, y: 50, z: 10, pixel_size_x: 1, pixel_size_y: 1, pixel_size_z: 1 }, [1, 0.5, 0.1]],
    // Unusable voxel sizes: the voxel counts alone.
    [{ x: 10, y: 20, z: 5, pixel_size_x: 0, pixel_size_y: 1, pixel_size_z: 1 }, [0.5, 1, 0.25]],
  ];
  for (const [reply, box] of cases) {
    assert.ok(close(volumeBox(reply), box), JSON.stringify(reply));
  }
});

test("framing puts the target at the centre and the eye on +z where the diagonal fills 55 degrees", () => {
  const camera = new CameraModel();
  const box = [1, 0.5, 0.25];
  camera.frame(box);
  assert.deepEqual(camera.target, [0.5, 0.25, 0.125]);
  assert.deepEqual(camera.up, [0, 1, 0]);
  const distance = (Math.hypot(...box) * 0.5) / Math.tan((27.5 * Math.PI) / 180);
  assert.ok(close(camera.eye, [0.5, 0.25, 0.125 + distance], 1e-12));
});

test("orbit keeps the distance and an up vector at right angles to the view", () => {
  const camera = new CameraModel();
  camera.frame([1, 1, 1]);
  const d = camera.distance();
  for (const [dx, dy] of [[0.3, 0], [0, 0.4], [-1.2, 2.5], [3.1, -3.1]]) {
    camera.orbit(dx, dy);
    assert.ok(Math.abs(camera.distance() - d) < 1e-9);
    const view = sub(camera.target, camera.eye);
    const dot = view.reduce((s, x, i) => s + x * camera.up[i], 0);
    assert.ok(Math.abs(dot) < 1e-9 * d, `up not perpendicular after ${dx}, ${dy}`);
    assert.ok(Math.abs(len(camera.up) - 1) < 1e-12);
  }
});

test("pan moves eye and target together; zoom scales the distance and stops short of the target", () => {
  const camera = new CameraModel();
  camera.frame([1, 1, 1]);
  const offset = sub(camera.eye, camera.target);
  camera.pan(0.1, -0.2);
  assert.ok(close(sub(camera.eye, camera.target), offset, 1e-12));
  assert.notDeepEqual(camera.target, [0.5, 0.5, 0.5]);
  const d = camera.distance();
  camera.zoom(0.5);
  assert.ok(Math.abs(camera.distance() - d * 0.5) < 1e-12);
  for (let i = 0; i < 200; ++i) {
    camera.zoom(0.5);
  }
  assert.ok(camera.distance() > 0);
  for (const bad of [0, -1, NaN, Infinity]) {
    const before = camera.eye.slice();
    camera.zoom(bad);
    assert.deepEqual(camera.eye, before);
  }
});

test("a shared view is taken only when it is three finite vectors with a usable direction", () => {
  const camera = new CameraModel();
  assert.equal(camera.assign({ eye: [0, 0, 2], target: [0, 0, 0], up: [0, 1, 0] }), true);
  for (const bad of [
    null,
    { eye: [0, 0], target: [0, 0, 0], up: [0, 1, 0] },
    { eye: [0, 0, NaN], target: [0, 0, 0], up: [0, 1, 0] },
    { eye: [1, 1, 1], target: [1, 1, 1], up: [0, 1, 0] },
    { eye: [0, 0, 2], target: [0, 0, 0], up: [0, 0, 0] },
  ]) {
    assert.equal(camera.assign(bad), false, JSON.stringify(bad));
  }
  assert.deepEqual(camera.eye, [0, 0, 2]);
});

test("default channel colours are the server's: magenta, white, cyan, then golden-ratio hues", () => {
  const expected = [
    [1, 0, 1],
    [1, 1, 1],
    [0, 1, 1],
    [1, 0, 0],
    [0, 0.29179, 1],
  ];
  expected.forEach((rgb, i) => assert.ok(close(defaultChannelColor(i), rgb, 1e-4), `channel ${i}`));
});

const session = {
  volume: '/data/odd "name"\\with\nnewline.ome.tif',
  resolution: [640, 480],
  iterations: 12,
  camera: { eye: [0.5, 0.5, 2.1], target: [0.5, 0.5, 0.5], up: [0, 1, 0] },
  exposure: 0.75,
  density: NaN,
  channels: [
    { enabled: true, color: [1, 0, 1], window: 0.5, level: 0.25, windowSet: true },
    { enabled: false, color: [0.1, 0.2, 0.3], window: 1, level: 0.5, windowSet: false },
  ],
};

test("the exported script names each set command once, in the export's form", () => {
  const text = pythonScript(session);
  assert.ok(text.startsWith("import brightfoldclient\n\n\ndef renderfunc(server):\n    server.render_frame(\n        [\n"));
  assert.ok(text.endsWith("brightfoldclient.brightfoldclient(renderfunc=renderfunc)\n"));
  assert.match(text, /\("SET_RESOLUTION", 640, 480\),/);
  assert.match(text, /\("DENSITY", float\("nan"\)\),/);
  assert.match(text, /\("ENABLE_CHANNEL", 1, 0\),/);
  assert.match(text, /\("MAT_DIFFUSE", 1, 0\.1, 0\.2, 0\.3, 1\.0\),/);
  // Window and level only for the channel whose sliders were moved.
  assert.equal(text.match(/SET_WINDOW_LEVEL/g).length, 1);
  assert.match(text, /output_name="odd \\"name\\"\\\\with\\nnewline",/);
  assert.equal(outputName("/a/b/cells.ome.tif"), "cells");
  assert.equal(outputName("/a/b/.hidden"), "frame");
});

test("the exported script is Python that yields exactly the page's values", { skip: !pythonAvailable() }, () => {
  // Evaluate the command list with the system Python and compare values.
  const text = pythonScript(session);
  const program = `
import ast, json, math, sys
tree = ast.parse(sys.stdin.read())
call = tree.body[1].body[0].value
commands = eval(compile(ast.Expression(call.args[0]), "script", "eval"), {"__builtins__": {}, "float": float})
commands = [[("nan" if isinstance(v, float) and math.isnan(v) else v) for v in c] for c in commands]
print(json.dumps({"commands": commands, "output": ast.literal_eval(call.keywords[0].value)}))
`;
  const run = spawnSync("/usr/bin/python3", ["-c", program], { input: text, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  const parsed = JSON.parse(run.stdout);
  assert.deepEqual(parsed.commands[0], ["LOAD_OME_TIF", session.volume]);
  assert.equal(parsed.output, 'odd "name"\\with\nnewline');
  assert.deepEqual(parsed.commands[3], ["EYE", 0.5, 0.5, 2.1]);
  assert.deepEqual(parsed.commands[7], ["DENSITY", "nan"]);
});

function pythonAvailable() {
  return spawnSync("/usr/bin/python3", ["-c", "pass"]).status === 0;
}
