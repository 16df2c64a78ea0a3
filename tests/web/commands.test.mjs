// The page's batch encoder against the server's command table and the shared byte
// table that the C++ parser tests and the Python client tests read too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

import { COMMANDS, CommandError, encodeBatch } from "../../web/commands.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const table = JSON.parse(readFileSync(join(root, "tests", "data", "command_batches.json"), "utf8"));

function hex(buffer) {
  return Buffer.from(buffer).toString("hex");
}

test("the command table is the server's command_set.tsv", () => {
  const rows = {};
  for (const line of readFileSync(join(root, "renderlib", "command", "command_set.tsv"), "utf8").split("\n")) {
    if (line.startsWith("#") || line.trim() === "") {
      continue;
    }
    const [id, , name, , args] = line.split("\t");
    rows[name] = [Number(id), args === "-" ? "" : args];
  }
  assert.deepEqual({ ...COMMANDS }, rows);
});

for (const batch of table.batches) {
  test(`bytes of batch: ${batch.name}`, () => {
    assert.equal(hex(encodeBatch(batch.commands)), batch.hex);
  });
}

for (const bad of table.invalid) {
  test(`refused before anything is encoded: ${bad.name}`, () => {
    assert.throws(() => encodeBatch(bad.commands), CommandError);
  });
}

test("malformed command lists are refused", () => {
  for (const commands of [null, "REDRAW", ["REDRAW"], [[]], [[15]], [{ name: "REDRAW" }]]) {
    assert.throws(() => encodeBatch(commands), CommandError, JSON.stringify(commands));
  }
});

test("the error names the command and the argument", () => {
  assert.throws(() => encodeBatch([["SET_RESOLUTION", 512, "wide"]]), /SET_RESOLUTION.*argument 2/);
  assert.throws(() => encodeBatch([["DENSITY"]]), /DENSITY.*takes 1 argument, got 0/);
});
