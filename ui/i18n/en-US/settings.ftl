## settings.ftl — Orvel UI (en-US)
