## menu.ftl — Orvel UI (en-US)
