## home.ftl — Orvel UI (en-US)
