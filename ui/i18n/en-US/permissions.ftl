## permissions.ftl — Orvel UI (en-US)
