## settings.ftl — Orvel UI (zh-CN)
