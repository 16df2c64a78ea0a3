// "Export script": the page's session as a Python script of the kind the viewer's
// export writes, replayed by `python3 -m brightfoldclient SCRIPT.py`. Only what the
// page has set is written; what it left alone stays at the server's defaults in the
// replay too, as it did in the browser.

function pyString(text) {
  // A JSON string literal is also a valid Python string literal with the same value:
  // the same double quotes and the same backslash escapes (\n, \", \\, \uXXXX).
  return JSON.stringify(String(text));
}

function pyNumber(x) {
  if (Number.isNaN(x)) {
    return 'float("nan")';
  }
  if (x === Infinity) {
    return 'float("inf")';
  }
  if (x === -Infinity) {
    return 'float("-inf")';
  }
  // Single precision is what the server gets; six significant digits as the viewer's
  // export writes them, without trailing zeros.
  return String(Number(Math.fround(x).toPrecision(6)));
}

function pyInt(x) {
  return String(Math.trunc(x));
}

// The stem of the volume's file name: "/data/cells.ome.tif" gives "cells".
export function outputName(path) {
  const base = String(path).slice(String(path).lastIndexOf("/") + 1);
  const dot = base.indexOf(".");
  return (dot >= 0 ? base.slice(0, dot) : base) || "frame";
}

// state: { volume, resolution: [w, h], iterations, camera: {eye, target, up},
//          exposure, density, channels: [{enabled, color: [r, g, b], window, level,
//          windowSet}] }
export function pythonScript(state) {
  const lines = [];
  const cmd = (name, ...items) => lines.push(`            (${[pyString(name), ...items].join(", ")}),`);
  cmd("LOAD_OME_TIF", pyString(state.volume));
  cmd("SET_RESOLUTION", pyInt(state.resolution[0]), pyInt(state.resolution[1]));
  cmd("RENDER_ITERATIONS", pyInt(Math.max(1, state.iterations || 1)));
  const c = state.camera;
  cmd("EYE", ...c.eye.map(pyNumber));
  cmd("TARGET", ...c.target.map(pyNumber));
  cmd("UP", ...c.up.map(pyNumber));
  cmd("EXPOSURE", pyNumber(state.exposure));
  cmd("DENSITY", pyNumber(state.density));
  state.channels.forEach((ch, i) => {
    cmd("ENABLE_CHANNEL", String(i), ch.enabled ? "1" : "0");
    cmd("MAT_DIFFUSE", String(i), ...ch.color.map(pyNumber), "1.0");
    if (ch.windowSet) {
      cmd("SET_WINDOW_LEVEL", String(i), pyNumber(ch.window), pyNumber(ch.level));
    }
  });
  return [
    "import brightfoldclient",
    "",
    "",
    "def renderfunc(server):",
    "    server.render_frame(",
    "        [",
    ...lines,
    "        ],",
    `        output_name=${pyString(outputName(state.volume))},`,
    "    )",
    "",
    "brightfoldclient.brightfoldclient(renderfunc=renderfunc)",
    "",
  ].join("\n");
}
