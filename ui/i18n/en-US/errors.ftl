## errors.ftl — Orvel UI (en-US)
