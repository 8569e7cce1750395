## shot.ftl — Orvel UI (en-US)
