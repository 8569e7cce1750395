## common.ftl — Orvel UI (en-US)
