placeholder script.mjs
