placeholder commands.mjs
