## export.ftl — Orvel UI (en-US)
