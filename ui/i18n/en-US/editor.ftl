## editor.ftl — Orvel UI (en-US)
