placeholder app.mjs
