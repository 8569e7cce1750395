## record.ftl — Orvel UI (en-US)
