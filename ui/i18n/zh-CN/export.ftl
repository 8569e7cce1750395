## export.ftl — Orvel UI (zh-CN)
