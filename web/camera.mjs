placeholder camera.mjs
